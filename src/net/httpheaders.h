// Reading the header lines of an HTTP/1.x answer, which a server sends and
// the transports hand over in two shapes: libcurl one line at a time
// (status lines of interim 1xx answers included), WinHTTP as one block of
// the final answer's lines. Both transports use these, so that a server's
// header lines read the same on every platform. Pure; any thread (a
// HeaderLineReader belongs to one exchange).
#ifndef FRAYMARK_NET_HTTPHEADERS_H_
#define FRAYMARK_NET_HTTPHEADERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace fraymark::http {

// Adds one header field line (without or with its line end) to `headers`:
// "Name: value" with the blanks around name and value dropped (and a line
// end at the value's end); a line that starts with a space or tab continues
// the previous field's value after one space (obsolete line folding). A
// line without ':' or with an empty name is ignored.
void AddHeaderLine(std::string_view line, std::vector<Header>* headers);

// The header fields of a raw block: a status line, then field lines, each
// ended by "\r\n" or "\n"; empty lines are skipped.
std::vector<Header> ParseHeaderBlock(std::string_view raw);

// Collects the header lines of one exchange as they arrive, each with its
// line end: a status line ("HTTP/...") starts an answer's headers afresh,
// an empty line ends them, and once the final answer's headers (status 200
// or more, or a status line that does not read) have ended, later lines
// (trailers) are ignored.
class HeaderLineReader {
 public:
  void Line(std::string_view line);

  // The status line of the answer read last, without its line end.
  const std::string& status_line() const { return status_line_; }
  // Its header fields.
  std::vector<Header>& headers() { return headers_; }
  // Whether the final answer's headers are complete.
  bool final_headers() const { return final_headers_; }

 private:
  std::string status_line_;
  std::vector<Header> headers_;
  bool final_headers_ = false;
};

}  // namespace fraymark::http

#endif  // FRAYMARK_NET_HTTPHEADERS_H_

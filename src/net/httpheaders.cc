/*
 * Splits header text into name and value pairs. ParseHeaderBlock cuts a whole block at each '\n',
 * HeaderLineReader takes lines as they arrive, and both leave the field syntax to AddHeaderLine.
 * The reader keeps state between calls, so lines must reach it in order.
 */
#include "net/httpheaders.h"

#include "net/httpstatus.h"
#include "net/url.h"

namespace fraymark::http {
namespace {

// Blanks before the text, and blanks and line-end characters after it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void AddHeaderLine(std::string_view line, std::vector<Header>* headers) {
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return;
  if ((text[0] == ' ' || text[0] == '\t') && !headers->empty()) {
    headers->back().value += ' ';
    // A continuation of blanks alone still adds the joining space: "A: 1" and then " " gives "1 ".
    headers->back().value += Trim(text);
    return;
  }
  // The first colon splits, so a value may hold more of them: "Name: a: b:c" gives "a: b:c".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = Trim(text.substr(0, colon));
  if (name.empty()) return;
  headers->push_back(
      {std::string(name), std::string(Trim(text.substr(colon + 1)))});
}

std::vector<Header> ParseHeaderBlock(std::string_view raw) {
  std::vector<Header> headers;
  bool status_line = true;
  while (!raw.empty()) {
    const size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 for a last line without '\n' and the loop
    // would never end.
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 1);
    if (status_line) {
      status_line = false;
      continue;
    }
    AddHeaderLine(line, &headers);
  }
  return headers;
}

void HeaderLineReader::Line(std::string_view line) {
  if (final_headers_) return;  // trailers
  if (line == "\r\n" || line == "\n") {
    // The end of one answer's headers; an interim 1xx answer is followed
    // by another.
    auto status = ParseStatusLine(status_line_);
    if (!status || status->code >= 200) final_headers_ = true;
    return;
  }
  if (line.starts_with("HTTP/")) {
    status_line_ = std::string(Trim(line));
    // Drops the fields of an interim answer, so that they don't mix with those of the next one.
    headers_.clear();
    return;
  }
  AddHeaderLine(line, &headers_);
}

}  // namespace fraymark::http

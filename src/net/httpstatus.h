// HTTP status lines and the standard reason phrases, which the transports
// share. Pure functions; any thread.
#ifndef FRAYMARK_NET_HTTPSTATUS_H_
#define FRAYMARK_NET_HTTPSTATUS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace fraymark {
namespace http {

// The status code and status text of an HTTP/1.x status line
// ("HTTP/1.1 404 Not Found" gives 404 and "404 Not Found"). The line may end
// in "\r\n". Fails for a line without a three-digit code.
struct StatusLine {
  int code = 0;
  std::string text;
};
Result<StatusLine> ParseStatusLine(std::string_view line);

// The standard reason phrase of a status code ("Not Found"), or "" for a
// code without one.
std::string StandardReason(int code);

// The status text of an answer that carries no reason phrase (HTTP/2):
// the code, a space and the standard phrase ("503 Service Unavailable").
std::string StandardStatusText(int code);

}  // namespace http
}  // namespace fraymark

#endif  // FRAYMARK_NET_HTTPSTATUS_H_

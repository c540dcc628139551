// One HTTP exchange over the platform's HTTP stack (libcurl on Linux,
// WinHTTP on Windows). A Transport does exactly one request: it follows no
// redirects and picks no proxy of its own; the portable client in
// httpclient.h does both, so that their rules are the same on every
// platform. A Transport keeps idle connections for reuse and may be used
// from several threads (one request at a time per call). The pieces that
// transports share with the client are in httpstatus.h (ParseStatusLine,
// StandardStatusText), url.h (ParseUrl) and httpheaders.h.
#ifndef FRAYMARK_NET_HTTP_H_
#define FRAYMARK_NET_HTTP_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace fraymark::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "POST", "GET"
  std::string url;     // absolute http:// or https:// URL
  // Sent as given. The transport adds Host, Content-Length, "Accept-Encoding:
  // gzip" and its default User-Agent (unless given), and no Accept or Expect
  // header of its own.
  std::vector<Header> headers;
  std::string body;  // sent with a Content-Length when method is POST
};

struct Response {
  int status = 0;
  // The three-digit code, a space and the reason phrase: the server's own
  // phrase over HTTP/1.x, the standard phrase for the code over HTTP/2.
  std::string status_text;
  std::vector<Header> headers;
  // The body after content decoding (gzip), at most max_body bytes of it;
  // a read error after the headers ends the body where it stands.
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `req` directly (`proxy` empty) or through the proxy URL `proxy`
  // ("http://host:port", possibly with user:password@), and reads the
  // answer. Fails when no answer's headers arrived before `deadline`; the
  // body is read until `deadline` at most, and reading stops after
  // `max_body` bytes. The error text is the cause alone ("connection
  // refused", ...), without the URL; the client words a failure at or
  // after the deadline itself.
  virtual Result<Response> RoundTrip(
      const Request& req, const std::string& proxy,
      std::chrono::steady_clock::time_point deadline, size_t max_body) = 0;
};

// The platform's transport: asks for gzip, offers HTTP/2 over TLS, verifies
// server certificates against the system's roots, keeps connections alive.
std::unique_ptr<Transport> NewPlatformTransport();

}  // namespace fraymark::http

#endif  // FRAYMARK_NET_HTTP_H_

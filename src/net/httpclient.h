// The portable HTTP client: sends a request through a platform Transport,
// follows redirects, picks the proxy from the environment (proxy.h) and
// holds the whole exchange to one time limit. URLs are url.h's, status
// lines httpstatus.h's. An HttpClient is read-only after construction and
// its Do may be called from several threads.
#ifndef FRAYMARK_NET_HTTPCLIENT_H_
#define FRAYMARK_NET_HTTPCLIENT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "net/httpstatus.h"
#include "net/proxy.h"
#include "net/url.h"

namespace fraymark {

class HttpClient {
 public:
  // `limit` bounds each call of Do as a whole: connecting, sending, every
  // redirect and reading the body. The proxy settings are read once, here,
  // through `env` (the process environment when empty).
  explicit HttpClient(
      std::unique_ptr<http::Transport> transport,
      std::chrono::milliseconds limit = std::chrono::seconds(30),
      http::EnvLookup env = nullptr);

  // Sends `req`, following redirects (301, 302, 303, 307, 308 with a
  // Location) up to a chain of 10 requests; reads at most `max_body` bytes
  // of the final answer's body. A 301, 302 or 303 turns the request into a
  // GET without body (POST and others; HEAD stays HEAD); 307 and 308 repeat
  // it with its body. "Authorization" follows only to the original host and
  // its subdomains. An unparsable URL gives `parse "URL": reason`; every
  // other failure reads `Post "URL": cause` (the original method's word),
  // naming the URL of the request that failed, its password replaced by
  // "***". Header values never appear in error texts.
  Result<http::Response> Do(const http::Request& req, size_t max_body);

 private:
  std::unique_ptr<http::Transport> transport_;
  std::chrono::milliseconds limit_;
  http::ProxyConfig proxy_;
};

}  // namespace fraymark

#endif  // FRAYMARK_NET_HTTPCLIENT_H_

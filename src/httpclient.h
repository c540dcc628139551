// The portable HTTP client: sends a request through a platform Transport,
// follows redirects, picks the proxy from the environment and holds the
// whole exchange to one time limit. Also the portable pieces that every
// transport shares: URL parsing and resolution, password redaction, proxy
// choice and status-line parsing. The free functions are pure and may be
// called from any thread; an HttpClient is read-only after construction and
// its Do may be called from several threads.
#ifndef FRAYMARK_HTTPCLIENT_H_
#define FRAYMARK_HTTPCLIENT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform/http.h"

namespace fraymark {
namespace http {

// A parsed URL. The parts keep their written (escaped) form, except the
// scheme, which is lower case.
struct Url {
  std::string scheme;  // "http"; empty for a relative reference
  std::string opaque;  // the rest of "scheme:rest" when rest is not a path
  bool has_authority = false;  // "//" present
  bool has_userinfo = false;   // "user@" or "user:password@" present
  std::string userinfo;        // without the '@'
  std::string host;            // host[:port]; IPv6 in brackets
  std::string path;
  bool has_query = false;
  std::string query;  // without the '?'
  bool has_fragment = false;
  std::string fragment;  // without the '#'

  // The host without port and brackets ("::1" for "[::1]:80").
  std::string Hostname() const;
  // The port as written, or "" when none.
  std::string Port() const;
  // The whole URL.
  std::string String() const;
  // The whole URL with any password replaced by "***".
  std::string Redacted() const;
  // The URL as sent: without its fragment.
  std::string WithoutFragment() const;
};

// Parses an absolute URL or a relative reference. The error reads
// `parse "raw": reason` with any password in `raw` replaced by "***".
Result<Url> ParseUrl(std::string_view raw);

// Resolves `ref` against `base` (RFC 3986, section 5.2), removing dot
// segments from the path.
Url ResolveReference(const Url& base, const Url& ref);

// Replaces the password of a URL-like text by "***", also when the text
// does not parse as a URL.
std::string RedactUrlText(std::string_view raw);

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

// Reads one environment variable; nullopt when unset.
using EnvLookup =
    std::function<std::optional<std::string>(const std::string& name)>;

// Proxy settings from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (upper case
// first, then lower case; an empty value counts as unset), read once.
class ProxyConfig {
 public:
  static ProxyConfig FromEnvironment(const EnvLookup& env);

  // The proxy URL for a request to `url`, or "" for a direct connection.
  // https URLs use the HTTPS proxy, http URLs the HTTP proxy; requests to
  // localhost and loopback addresses, and hosts that NO_PROXY names, go
  // direct. Fails (as the upstream convention does) for an http URL with an
  // HTTP proxy when REQUEST_METHOD is set, that is inside a CGI program.
  Result<std::string> ProxyFor(const Url& url) const;

 private:
  struct IpMatch;
  struct DomainMatch;
  bool UseProxy(const Url& url) const;

  std::string http_proxy_;
  std::string https_proxy_;
  bool cgi_ = false;
  bool match_all_ = false;
  std::vector<std::shared_ptr<const IpMatch>> ip_matchers_;
  std::vector<std::shared_ptr<const DomainMatch>> domain_matchers_;
};

}  // namespace http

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

#endif  // FRAYMARK_HTTPCLIENT_H_

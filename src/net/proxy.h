// The proxy for a request, chosen from the environment as Go's net/http
// does: HTTPS_PROXY, HTTP_PROXY and NO_PROXY. A ProxyConfig is read-only
// after it is made; any thread.
#ifndef FRAYMARK_NET_PROXY_H_
#define FRAYMARK_NET_PROXY_H_

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/url.h"

namespace fraymark {
namespace http {

// Reads one environment variable; nullopt when unset.
using EnvLookup =
    std::function<std::optional<std::string>(const std::string& name)>;

// The environment variables that the proxy is read from, each in the
// order it is looked for: upper case first, then lower case.
inline constexpr std::array<const char*, 2> kHttpsProxyNames = {"HTTPS_PROXY",
                                                                "https_proxy"};
inline constexpr std::array<const char*, 2> kHttpProxyNames = {"HTTP_PROXY",
                                                               "http_proxy"};
inline constexpr std::array<const char*, 2> kNoProxyNames = {"NO_PROXY",
                                                             "no_proxy"};
// All of them, for a process that must carry them along.
inline constexpr std::array<const char*, 6> kProxyVariableNames = {
    kHttpsProxyNames[0], kHttpsProxyNames[1], kHttpProxyNames[0],
    kHttpProxyNames[1],  kNoProxyNames[0],    kNoProxyNames[1]};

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

// What a transport that speaks to the proxy itself (WinHTTP) takes of a
// proxy URL ("http://[user:pass@]host[:port]", or without a scheme):
// "host:port", an IPv6 address in brackets and port 80 when none is
// written, and the credentials with their escapes undone.
struct ProxyEndpoint {
  std::string host_port;
  std::string user;
  std::string password;
};

// Errors: `unsupported proxy scheme "x"` for any scheme but http (such a
// transport speaks neither TLS nor SOCKS to a proxy), "invalid proxy url".
Result<ProxyEndpoint> HttpProxyEndpoint(const std::string& proxy);

// Whether `sub` is `parent` or a name below it (both lower case, without
// port).
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

}  // namespace http
}  // namespace fraymark

#endif  // FRAYMARK_NET_PROXY_H_

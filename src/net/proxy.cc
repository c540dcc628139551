// The proxy for a request, from HTTPS_PROXY, HTTP_PROXY and NO_PROXY.
#include "net/proxy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"

namespace fraymark {
namespace http {
namespace {

// Splits "host:port" or "[v6]:port" into its parts. Fails (nullopt) for a
// text without a port separator or with stray brackets or colons.
std::optional<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (hostport.starts_with("[")) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 != colon) return std::nullopt;
    host = hostport.substr(1, close - 1);
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  std::string_view port = hostport.substr(colon + 1);
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(host), std::string(port));
}

// An IP address in 16-byte form; IPv4 addresses are IPv4-mapped.
using Ip = std::array<uint8_t, 16>;

bool IsV4(const Ip& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool IsLoopback(const Ip& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

// Dotted decimal with four parts, no leading zeros.
std::optional<std::array<uint8_t, 4>> ParseIpv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < s.size() && IsAsciiDigit(s[n]) && n < 3) {
      value = value * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<Ip> ParseIpv6(std::string_view s) {
  Ip ip{};
  int ellipsis = -1;  // index in `ip` where "::" stands
  int i = 0;          // bytes filled
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && IsAsciiHexDigit(s[n])) {
      value = value * 16 + AsciiHexValue(s[n]);
      ++n;
    }
    if (n == 0) return std::nullopt;
    if (n < s.size() && s[n] == '.') {
      // Embedded IPv4 address in the last 32 bits.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      auto v4 = ParseIpv4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    if (n < s.size() && IsAsciiHexDigit(s[n]))
      return std::nullopt;  // 5+ digits
    ip[i] = static_cast<uint8_t>(value >> 8);
    ip[i + 1] = static_cast<uint8_t>(value);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

std::optional<Ip> ParseIp(std::string_view s) {
  if (s.find(':') == std::string_view::npos) {
    auto v4 = ParseIpv4(s);
    if (!v4) return std::nullopt;
    Ip ip{};
    ip[10] = ip[11] = 0xff;
    for (int k = 0; k < 4; ++k) ip[12 + k] = (*v4)[k];
    return ip;
  }
  return ParseIpv6(s);
}

// True when the first `bits` bits of a and b agree.
bool PrefixEqual(const Ip& a, const Ip& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// A proxy value from the environment as a URL; a value without one of the
// proxy schemes is read as "http://" plus the value. Empty when unset or
// unusable (such a value is ignored).
std::string ParseProxyValue(const std::string& value) {
  if (value.empty()) return "";
  auto parsed = ParseUrl(value);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https" &&
                  parsed->scheme != "socks5" && parsed->scheme != "socks5h")) {
    auto with_scheme = ParseUrl("http://" + value);
    if (with_scheme) return with_scheme->String();
  }
  if (!parsed) return "";
  return parsed->String();
}

// First non-empty value of the names, in order.
std::string GetEnvAny(const EnvLookup& env,
                      const std::array<const char*, 2>& names) {
  for (const char* name : names) {
    auto v = env(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

Result<ProxyEndpoint> HttpProxyEndpoint(const std::string& proxy) {
  std::string url = proxy;
  if (url.find("://") == std::string::npos) url = "http://" + url;
  auto parsed = ParseUrl(url);
  if (!parsed || parsed->scheme != "http") {
    std::string scheme = url.substr(0, url.find("://"));
    if (!AsciiEqualFold(scheme, "http")) {
      return Fail("unsupported proxy scheme \"" + scheme + "\"");
    }
    return Fail("invalid proxy url");
  }
  std::string host = parsed->Hostname();
  const int port = PortNumber(*parsed);
  if (host.empty() || port == 0 || !parsed->opaque.empty()) {
    return Fail("invalid proxy url");
  }
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  ProxyEndpoint p;
  p.host_port = host + ":" + std::to_string(port);
  if (parsed->has_userinfo) {
    const size_t colon = parsed->userinfo.find(':');
    p.user = Unescape(std::string_view(parsed->userinfo).substr(0, colon));
    if (colon != std::string::npos) {
      p.password = Unescape(parsed->userinfo.substr(colon + 1));
    }
  }
  return p;
}

// "sub" is "parent" or a name below it.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // An IPv6 address (or a zone) is never a subdomain of anything.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  if (!sub.ends_with(parent)) return false;
  return sub.size() > parent.size() &&
         sub[sub.size() - parent.size() - 1] == '.';
}

// A NO_PROXY entry that names an IP address or a network.
struct ProxyConfig::IpMatch {
  Ip ip{};
  int bits = 128;  // compared bits; 128 for one address
  bool v4 = false;
  std::string port;  // "" matches any port

  bool Matches(const Ip& addr, const std::string& addr_port) const {
    if (IsV4(addr) != v4) return false;
    if (!PrefixEqual(ip, addr, bits)) return false;
    return port.empty() || port == addr_port;
  }
};

// A NO_PROXY entry that names a domain: ".example.com" matches the names
// below example.com; "example.com" also example.com itself.
struct ProxyConfig::DomainMatch {
  std::string host;  // with a leading '.'
  std::string port;
  bool match_host = false;

  bool Matches(const std::string& name, const std::string& name_port) const {
    if (name.ends_with(host) || (match_host && name == host.substr(1))) {
      return port.empty() || port == name_port;
    }
    return false;
  }
};

ProxyConfig ProxyConfig::FromEnvironment(const EnvLookup& env) {
  ProxyConfig cfg;
  cfg.http_proxy_ = ParseProxyValue(GetEnvAny(env, kHttpProxyNames));
  cfg.https_proxy_ = ParseProxyValue(GetEnvAny(env, kHttpsProxyNames));
  auto request_method = env("REQUEST_METHOD");
  cfg.cgi_ = request_method && !request_method->empty();

  std::string no_proxy = GetEnvAny(env, kNoProxyNames);
  std::vector<std::string> entries;
  for (size_t start = 0;;) {
    size_t comma = no_proxy.find(',', start);
    std::string_view item = std::string_view(no_proxy).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string entry = AsciiToLower(AsciiTrimSpace(item));
    if (!entry.empty()) entries.push_back(std::move(entry));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const std::string& entry : entries) {
    if (entry == "*") {
      cfg.match_all_ = true;
      cfg.ip_matchers_.clear();
      cfg.domain_matchers_.clear();
      break;
    }
    // A network in CIDR form: "10.0.0.0/8", "fd00::/8".
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      std::string_view addr = std::string_view(entry).substr(0, slash);
      std::string_view bits_text = std::string_view(entry).substr(slash + 1);
      auto ip = ParseIp(addr);
      bool ok = ip.has_value() && !bits_text.empty() && bits_text.size() <= 3;
      int bits = 0;
      for (size_t i = 0; ok && i < bits_text.size(); ++i) {
        ok = IsAsciiDigit(bits_text[i]);
        bits = bits * 10 + (bits_text[i] - '0');
      }
      bool v4_syntax = addr.find(':') == std::string_view::npos;
      if (ok && bits <= (v4_syntax ? 32 : 128)) {
        auto m = std::make_shared<IpMatch>();
        m->ip = *ip;
        m->v4 = IsV4(*ip);
        // An IPv4 network compares the last 32 of the 128 bits.
        if (v4_syntax) {
          m->bits = 96 + bits;
        } else {
          m->bits = m->v4 ? std::max(96, bits) : bits;
        }
        cfg.ip_matchers_.push_back(std::move(m));
      }
      continue;
    }
    // "host", "host:port", "[v6]:port", "ip".
    std::string host = entry;
    std::string port;
    if (auto hp = SplitHostPort(entry)) {
      if (hp->first.empty()) continue;  // no host before the port
      host = hp->first;
      port = hp->second;
    } else if (host.starts_with("[") && host.ends_with("]")) {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) continue;
    if (auto ip = ParseIp(host)) {
      auto m = std::make_shared<IpMatch>();
      m->ip = *ip;
      m->v4 = IsV4(*ip);
      m->port = port;
      cfg.ip_matchers_.push_back(std::move(m));
      continue;
    }
    // "*.example.com" is ".example.com"; without a leading dot the entry
    // matches the name itself too.
    if (host.starts_with("*.")) host.erase(0, 1);
    auto m = std::make_shared<DomainMatch>();
    if (host[0] != '.') {
      m->match_host = true;
      host = "." + host;
    }
    m->host = host;
    m->port = port;
    cfg.domain_matchers_.push_back(std::move(m));
  }
  return cfg;
}

bool ProxyConfig::UseProxy(const Url& url) const {
  std::string host = AsciiToLower(url.Hostname());
  std::string port = url.Port();
  if (port.empty()) port = std::string(DefaultPort(url.scheme));
  if (host == "localhost") return false;
  auto ip = ParseIp(host);
  if (ip && IsLoopback(*ip)) return false;
  if (match_all_) return false;
  if (ip) {
    for (const auto& m : ip_matchers_) {
      if (m->Matches(*ip, port)) return false;
    }
  }
  for (const auto& m : domain_matchers_) {
    if (m->Matches(host, port)) return false;
  }
  return true;
}

Result<std::string> ProxyConfig::ProxyFor(const Url& url) const {
  const std::string* proxy = nullptr;
  if (url.scheme == "https") {
    proxy = &https_proxy_;
  } else if (url.scheme == "http") {
    proxy = &http_proxy_;
    if (!proxy->empty() && cgi_) {
      // A web server's CGI program gets the request's "Proxy:" header as
      // HTTP_PROXY, which a stranger may set.
      return Fail(
          "refusing to use HTTP_PROXY value in CGI environment "
          "(REQUEST_METHOD is set, and a web request may have set it)");
    }
  }
  if (proxy == nullptr || proxy->empty()) return std::string();
  if (!UseProxy(url)) return std::string();
  return *proxy;
}

}  // namespace http
}  // namespace fraymark

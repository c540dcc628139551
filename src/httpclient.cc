#include "httpclient.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "ascii.h"
#include "platform/sys.h"
#include "quote.h"

namespace fraymark {
namespace http {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.substr(s.size() - suffix.size()) == suffix;
}

int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  return AsciiLower(c) - 'a' + 10;
}

// ":" followed by digits, or nothing at all.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

// Characters that may stand unescaped in a host name.
bool HostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (IsAsciiAlpha(c) || IsAsciiDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// Checks the percent escapes of a URL part (and, for a host, its
// characters); returns the reason of the first fault, or "".
std::string CheckEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsAsciiHexDigit(s[i + 1]) ||
          !IsAsciiHexDigit(s[i + 2])) {
        return "invalid URL escape " + GoQuote(s.substr(i, 3));
      }
      // In a host, escapes stand only for non-ASCII bytes, and "%25" for
      // the percent sign of an IPv6 zone.
      if (host && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return "invalid URL escape " + GoQuote(s.substr(i, 3));
      }
      i += 2;
    } else if (host && !HostChar(c)) {
      return "invalid character " + GoQuote(s.substr(i, 1)) + " in host name";
    }
  }
  return "";
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAsciiAlpha(c) || IsAsciiDigit(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Checks the host part of an authority; returns the reason of a fault or "".
std::string CheckHost(std::string_view host) {
  if (StartsWith(host, "[")) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return "invalid port " + GoQuote(colon_port) + " after host";
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return "invalid port " + GoQuote(colon_port) + " after host";
    }
  }
  return CheckEscapes(host, /*host=*/true);
}

// Removes "." and ".." segments from the path made of `base` and the
// reference path `ref`, as URL resolution does.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    full = std::string(base.substr(
               0, slash == std::string_view::npos ? 0 : slash + 1)) +
           std::string(ref);
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string rest = dst.substr(1);
      size_t index = rest.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += rest.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Splits "host:port" or "[v6]:port" into its parts. Fails (nullopt) for a
// text without a port separator or with stray brackets or colons.
std::optional<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (StartsWith(hostport, "[")) {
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
  if (StartsWith(s, "::")) {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && IsAsciiHexDigit(s[n])) {
      value = value * 16 + HexValue(s[n]);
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

// "sub" is "parent" or a name below it.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // An IPv6 address (or a zone) is never a subdomain of anything.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  if (!EndsWith(sub, parent)) return false;
  return sub.size() > parent.size() &&
         sub[sub.size() - parent.size() - 1] == '.';
}

std::string DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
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
                      std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto v = env(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (IsAsciiAlpha(c) || IsAsciiDigit(c)) continue;
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '.':
      case '^':
      case '_':
      case '`':
      case '|':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (char c : value) {
    unsigned char b = static_cast<unsigned char>(c);
    if ((b < ' ' && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

const std::string* FindHeader(const std::vector<Header>& headers,
                              std::string_view name) {
  for (const Header& h : headers) {
    if (AsciiEqualFold(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace

std::string Url::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (StartsWith(h, "[") && EndsWith(h, "]")) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    return std::string(h.substr(colon + 1));
  }
  return "";
}

std::string Url::String() const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (!opaque.empty()) {
    s += opaque;
  } else {
    if (has_authority) {
      s += "//";
      if (has_userinfo) s += userinfo + "@";
      s += host;
      if (!path.empty() && path[0] != '/' && !host.empty()) s += '/';
    }
    s += path;
  }
  if (has_query) s += "?" + query;
  if (has_fragment) s += "#" + fragment;
  return s;
}

std::string Url::Redacted() const {
  if (!has_userinfo) return String();
  size_t colon = userinfo.find(':');
  if (colon == std::string::npos) return String();
  Url copy = *this;
  copy.userinfo = userinfo.substr(0, colon) + ":***";
  return copy.String();
}

std::string Url::WithoutFragment() const {
  Url copy = *this;
  copy.has_fragment = false;
  copy.fragment.clear();
  return copy.String();
}

namespace {

// Cuts the password out of "scheme://user:password@host..." without
// parsing the rest, for texts that are not valid URLs.
std::string RedactUnparsed(std::string_view raw) {
  size_t start = raw.find("//");
  if (start == std::string_view::npos) return std::string(raw);
  start += 2;
  size_t end = raw.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = raw.size();
  std::string_view authority = raw.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(raw);
  return std::string(raw.substr(0, start + colon + 1)) + "***" +
         std::string(raw.substr(start + at));
}

}  // namespace

std::string RedactUrlText(std::string_view raw) {
  if (auto parsed = ParseUrl(raw)) return parsed->Redacted();
  return RedactUnparsed(raw);
}

Result<Url> ParseUrl(std::string_view raw) {
  std::string_view rest = raw;
  std::string_view fragment;
  bool has_fragment = false;
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    rest = raw.substr(0, hash);
    fragment = raw.substr(hash + 1);
    has_fragment = true;
  }
  auto fail = [&](std::string_view shown, const std::string& reason) {
    return Fail("parse " + GoQuote(RedactUnparsed(shown)) + ": " + reason);
  };
  const std::string_view without_fragment = rest;
  for (char c : raw) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      return fail(without_fragment,
                  "net/url: invalid control character in URL");
    }
  }

  Url url;
  // Scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (IsAsciiAlpha(c)) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail(without_fragment, "missing protocol scheme");
      url.scheme = AsciiToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.has_query = true;
    url.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!StartsWith(rest, "/")) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme ("mailto:x") is opaque.
      url.opaque = rest;
      if (has_fragment) {
        url.has_fragment = true;
        url.fragment = fragment;
      }
      return url;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return fail(without_fragment,
                  "first path segment in URL cannot contain colon");
    }
  }

  if (StartsWith(rest, "//") &&
      (!url.scheme.empty() || !StartsWith(rest, "///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    url.has_authority = true;
    std::string_view host = authority;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      host = authority.substr(at + 1);
      std::string_view userinfo = authority.substr(0, at);
      if (std::string reason = CheckHost(host); !reason.empty()) {
        return fail(without_fragment, reason);
      }
      if (!ValidUserinfo(userinfo)) {
        return fail(without_fragment, "net/url: invalid userinfo");
      }
      if (std::string reason = CheckEscapes(userinfo, false); !reason.empty()) {
        return fail(without_fragment, reason);
      }
      url.has_userinfo = true;
      url.userinfo = userinfo;
    } else if (std::string reason = CheckHost(host); !reason.empty()) {
      return fail(without_fragment, reason);
    }
    url.host = host;
  }

  if (std::string reason = CheckEscapes(rest, false); !reason.empty()) {
    return fail(without_fragment, reason);
  }
  url.path = rest;
  if (has_fragment) {
    if (std::string reason = CheckEscapes(fragment, false); !reason.empty()) {
      return fail(raw, reason);
    }
    url.has_fragment = true;
    url.fragment = fragment;
  }
  return url;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  if (!ref.scheme.empty() || ref.has_authority || ref.has_userinfo) {
    url.path = ResolvePath(ref.path, "");
    return url;
  }
  if (!ref.opaque.empty()) {
    url.has_userinfo = false;
    url.userinfo.clear();
    url.has_authority = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.has_query) {
    url.has_query = base.has_query;
    url.query = base.query;
    if (!ref.has_fragment) {
      url.has_fragment = base.has_fragment;
      url.fragment = base.fragment;
    }
  }
  url.has_authority = base.has_authority;
  url.host = base.host;
  url.has_userinfo = base.has_userinfo;
  url.userinfo = base.userinfo;
  url.path = ResolvePath(base.path, ref.path);
  return url;
}

Result<StatusLine> ParseStatusLine(std::string_view line) {
  if (EndsWith(line, "\n")) line.remove_suffix(1);
  if (EndsWith(line, "\r")) line.remove_suffix(1);
  size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    return Fail("malformed HTTP response " + GoQuote(line));
  }
  std::string_view proto = line.substr(0, space);
  std::string_view status = line.substr(space + 1);
  while (!status.empty() && status[0] == ' ') status.remove_prefix(1);
  std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || !IsAsciiDigit(code[0]) || !IsAsciiDigit(code[1]) ||
      !IsAsciiDigit(code[2])) {
    return Fail("malformed HTTP status code " + GoQuote(code));
  }
  // "HTTP/" and a version of digits, with at most one dot.
  std::string_view version = proto.substr(std::min<size_t>(5, proto.size()));
  bool version_ok = StartsWith(proto, "HTTP/") && !version.empty();
  int dots = 0;
  for (char c : version) {
    if (c == '.') {
      ++dots;
    } else if (!IsAsciiDigit(c)) {
      version_ok = false;
    }
  }
  if (!version_ok || dots > 1 || version.front() == '.' ||
      version.back() == '.') {
    return Fail("malformed HTTP version " + GoQuote(proto));
  }
  StatusLine result;
  result.code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  result.text = status;
  return result;
}

std::string StandardReason(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string StandardStatusText(int code) {
  return std::to_string(code) + " " + StandardReason(code);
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
    if (EndsWith(name, host) || (match_host && name == host.substr(1))) {
      return port.empty() || port == name_port;
    }
    return false;
  }
};

ProxyConfig ProxyConfig::FromEnvironment(const EnvLookup& env) {
  ProxyConfig cfg;
  cfg.http_proxy_ =
      ParseProxyValue(GetEnvAny(env, {"HTTP_PROXY", "http_proxy"}));
  cfg.https_proxy_ =
      ParseProxyValue(GetEnvAny(env, {"HTTPS_PROXY", "https_proxy"}));
  auto request_method = env("REQUEST_METHOD");
  cfg.cgi_ = request_method && !request_method->empty();

  std::string no_proxy = GetEnvAny(env, {"NO_PROXY", "no_proxy"});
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
    } else if (StartsWith(host, "[") && EndsWith(host, "]")) {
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
    if (StartsWith(host, "*.")) host.erase(0, 1);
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
  if (port.empty()) port = DefaultPort(url.scheme);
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
      return Fail(
          "refusing to use HTTP_PROXY value in CGI environment; see "
          "golang.org/s/cgihttpproxy");
    }
  }
  if (proxy == nullptr || proxy->empty()) return std::string();
  if (!UseProxy(url)) return std::string();
  return *proxy;
}

}  // namespace http

namespace {

// The word for a method in error texts: "Post", "Get".
std::string OpWord(const std::string& method) {
  if (method.empty()) return "Get";
  std::string op = method.substr(0, 1);
  for (size_t i = 1; i < method.size(); ++i) {
    char c = method[i];
    op += AsciiLower(c);
  }
  return op;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// Headers that identify the user to the original host; they follow a
// redirect only to that host and the names below it.
bool IsSensitiveHeader(const std::string& name) {
  return AsciiEqualFold(name, "Authorization") ||
         AsciiEqualFold(name, "Www-Authenticate") ||
         AsciiEqualFold(name, "Cookie") || AsciiEqualFold(name, "Cookie2");
}

// Headers that the transport writes itself from the request.
bool IsTransportHeader(const std::string& name) {
  return AsciiEqualFold(name, "Host") ||
         AsciiEqualFold(name, "Content-Length") ||
         AsciiEqualFold(name, "Transfer-Encoding") ||
         AsciiEqualFold(name, "Trailer");
}

constexpr char kTimeoutCause[] =
    "context deadline exceeded (Client.Timeout exceeded while awaiting "
    "headers)";

}  // namespace

HttpClient::HttpClient(std::unique_ptr<http::Transport> transport,
                       std::chrono::milliseconds limit, http::EnvLookup env)
    : transport_(std::move(transport)), limit_(limit) {
  if (!env) env = [](const std::string& name) { return sys::GetEnv(name); };
  proxy_ = http::ProxyConfig::FromEnvironment(env);
}

Result<http::Response> HttpClient::Do(const http::Request& req,
                                      size_t max_body) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit_;
  const std::string op = OpWord(req.method);

  auto parsed = http::ParseUrl(req.url);
  if (!parsed) return Fail(parsed.error());
  http::Url url = std::move(*parsed);
  const std::string original_host = AsciiToLower(url.Hostname());

  auto fail = [&op](const http::Url& at, const std::string& cause) {
    return Fail(op + " " + GoQuote(at.Redacted()) + ": " + cause);
  };

  std::vector<http::Header> headers;
  for (const http::Header& h : req.headers) {
    if (!http::ValidHeaderName(h.name)) {
      return fail(url,
                  "net/http: invalid header field name " + GoQuote(h.name));
    }
    // The value is left out of the text: it may be a secret.
    if (!http::ValidHeaderValue(h.value)) {
      return fail(
          url, "net/http: invalid header field value for " + GoQuote(h.name));
    }
    if (!IsTransportHeader(h.name)) headers.push_back(h);
  }

  std::string method = req.method.empty() ? "GET" : req.method;
  std::string body = req.body;
  bool strip_sensitive = false;
  bool body_dropped = false;
  std::string referer;
  const bool explicit_referer = http::FindHeader(headers, "Referer") != nullptr;

  for (int requests = 1;; ++requests) {
    if (url.scheme != "http" && url.scheme != "https") {
      return fail(url, "unsupported protocol scheme " + GoQuote(url.scheme));
    }
    if (url.host.empty()) return fail(url, "http: no Host in request URL");
    auto proxy = proxy_.ProxyFor(url);
    if (!proxy) return fail(url, proxy.error().message());

    http::Request hop;
    hop.method = method;
    hop.url = url.WithoutFragment();
    hop.body = body;
    for (const http::Header& h : headers) {
      if (strip_sensitive && IsSensitiveHeader(h.name)) continue;
      if (body_dropped && AsciiEqualFold(h.name, "Content-Type")) continue;
      hop.headers.push_back(h);
    }
    if (!referer.empty()) hop.headers.push_back({"Referer", referer});

    if (Clock::now() >= deadline) return fail(url, kTimeoutCause);
    auto resp = transport_->RoundTrip(hop, *proxy, deadline, max_body);
    if (!resp) {
      if (Clock::now() >= deadline) return fail(url, kTimeoutCause);
      return fail(url, resp.error().message());
    }
    if (!IsRedirect(resp->status)) return resp;
    const std::string* location = http::FindHeader(resp->headers, "Location");
    // A redirect status without a Location is an answer like any other.
    if (location == nullptr || location->empty()) return resp;

    auto ref = http::ParseUrl(*location);
    if (!ref) {
      return fail(url, "failed to parse Location header " + GoQuote(*location) +
                           ": " + ref.error().message());
    }
    http::Url next = http::ResolveReference(url, *ref);
    if (requests >= 10) return fail(next, "stopped after 10 redirects");

    if (resp->status == 301 || resp->status == 302 || resp->status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.clear();
      body_dropped = true;
    }
    // Once dropped, the sensitive headers stay dropped for the rest of the
    // chain, also when it comes back to the original host.
    if (!strip_sensitive && !http::IsDomainOrSubdomain(
                                AsciiToLower(next.Hostname()), original_host)) {
      strip_sensitive = true;
    }
    // The next request names the one that was redirected, without its user
    // and fragment, unless it goes from https to http.
    referer.clear();
    if (!explicit_referer &&
        !(url.scheme == "https" && next.scheme == "http")) {
      http::Url from = url;
      from.has_userinfo = false;
      from.userinfo.clear();
      referer = from.WithoutFragment();
    }
    url = std::move(next);
  }
}

}  // namespace fraymark

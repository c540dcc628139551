// URLs: parsing, resolution and password redaction, with the rules and
// error texts of Go's net/url that the program's messages follow.
#include "net/url.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "text/quote.h"

namespace fraymark {
namespace http {
namespace {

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
      if (host && AsciiHexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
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
  if (host.starts_with("[")) {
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
      // Back to the last '/' after the leading one.
      const size_t slash_at = dst.rfind('/');
      if (slash_at == 0) {
        dst.resize(1);
        first = true;
      } else {
        dst.resize(slash_at);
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

}  // namespace

std::string Url::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.starts_with("[") && h.ends_with("]")) h = h.substr(1, h.size() - 2);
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

  if (!rest.starts_with("/")) {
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

  if (rest.starts_with("//") &&
      (!url.scheme.empty() || !rest.starts_with("///"))) {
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

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsAsciiHexDigit(s[i + 1]) &&
        IsAsciiHexDigit(s[i + 2])) {
      out += static_cast<char>(AsciiHexValue(s[i + 1]) * 16 +
                               AsciiHexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

int PortNumber(const Url& url) {
  std::string written = url.Port();
  if (written.empty()) written = DefaultPort(url.scheme);
  if (written.empty()) return 0;
  int port = 0;
  for (char c : written) {
    if (!IsAsciiDigit(c)) return 0;
    port = port * 10 + (c - '0');
    if (port > 65535) return 0;
  }
  return port;
}

}  // namespace http
}  // namespace fraymark

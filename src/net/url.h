// URLs as the HTTP client and its error texts use them: parsing of
// absolute URLs and relative references, resolution, and password
// redaction, by the rules of Go's net/url. Pure functions; any thread.
#ifndef FRAYMARK_NET_URL_H_
#define FRAYMARK_NET_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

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

// Undoes the %XX escapes of `s`; a '%' without two hex digits after it
// stays as it is.
std::string Unescape(std::string_view s);

// The port a scheme uses when none is written: "80" for http, "443" for
// https, "1080" for the SOCKS proxies socks5 and socks5h; "" for others.
std::string_view DefaultPort(std::string_view scheme);

// The port of `url` as a number: the one written, else the scheme's
// (DefaultPort); 0 when the written one is not 1 to 65535 or the scheme
// has none.
int PortNumber(const Url& url);

}  // namespace http
}  // namespace fraymark

#endif  // FRAYMARK_NET_URL_H_

#include "net/httpclient.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "platform/sys.h"
#include "text/quote.h"

namespace fraymark {
namespace http {
namespace {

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
    // The sensitive headers follow only to the original host and the names
    // below it, and never from https to plain http, where anyone on the
    // way would read them. Once dropped, they stay dropped for the rest of
    // the chain, also when it comes back to the original host.
    if (!http::IsDomainOrSubdomain(AsciiToLower(next.Hostname()),
                                   original_host) ||
        (url.scheme == "https" && next.scheme == "http")) {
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

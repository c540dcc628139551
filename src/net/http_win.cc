// The Windows transport: one HTTP exchange per RoundTrip through WinHTTP.
// Each Transport keeps one WinHTTP session for its whole life, so WinHTTP's
// pool reuses idle connections across calls. It follows no redirects, keeps
// no cookies and never reads the system's proxy settings: the portable client
// decides both. Any thread; calls may overlap (each has its own handles).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/thread_annotations.h"
#include "net/gzip.h"
#include "net/http.h"
#include "net/httpheaders.h"
#include "net/httpstatus.h"
#include "net/proxy.h"
#include "net/url.h"
#include "platform/wintext_win.h"
#include "version.h"

namespace fraymark::http {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP sends no product token of its own; this is the program's.
constexpr wchar_t kUserAgent[] = L"FraymarkUploader/" FRAYMARK_VERSION;

// How often WinHTTP may ask for the same request to be sent again (after
// proxy authentication, for instance) before the exchange fails.
constexpr int kMaxResends = 3;

// How much of a plain body one read asks for.
constexpr size_t kReadChunk = 64 * 1024;

// Owns one WinHTTP handle and closes it on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

// Filled by the status callback while a request is sent (synchronous
// WinHTTP calls it on the sending thread).
struct CallContext {
  DWORD secure_failure_flags = 0;
};

void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status,
                             LPVOID info, DWORD info_length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 ||
      info == nullptr || info_length < sizeof(DWORD)) {
    return;
  }
  reinterpret_cast<CallContext*>(context)->secure_failure_flags |=
      *static_cast<const DWORD*>(info);
}

// The system's message for `code`, from WinHTTP's own table first, with the
// first letter in lower case and without the closing full stop.
std::string SystemMessage(DWORD code) {
  std::string text = win::MessageText(code, GetModuleHandleW(L"winhttp.dll"));
  while (!text.empty() && text.back() == '.') text.pop_back();
  return LowerFirstWord(text);
}

// Why a TLS handshake failed, from the flags of the secure-failure callback.
const char* SecureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "x509: certificate signed by unknown authority";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "x509: certificate is not valid for the server's name";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "x509: certificate has expired or is not yet valid";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
    return "x509: certificate has been revoked";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
    return "x509: certificate revocation status could not be checked";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
    return "x509: certificate is not meant for server authentication";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) {
    return "x509: invalid certificate";
  }
  return "tls handshake failed";
}

// The cause of a failed exchange, in lower case, with WinHTTP's code.
std::string ErrorText(DWORD code, const CallContext& ctx, bool via_proxy) {
  std::string cause;
  switch (code) {
    // Wine's WinHTTP passes some socket errors on as they are.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      cause = "timeout awaiting response headers";
      break;
    case WSAECONNREFUSED:
      cause = via_proxy ? "proxy: connection refused" : "connection refused";
      break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      cause = "connection reset by peer";
      break;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      cause = via_proxy ? "proxy: host unreachable" : "host unreachable";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      cause = "invalid url";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      cause = "unsupported protocol scheme";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      cause = via_proxy ? "proxy: no such host" : "no such host";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      cause = via_proxy ? "proxy: connection refused or host unreachable"
                        : "connection refused or host unreachable";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      cause = "connection reset or closed by the server";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      cause = "malformed http response";
      break;
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      cause = "response headers too large";
      break;
    case ERROR_WINHTTP_INVALID_HEADER:
      cause = "invalid request header";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      cause = "request cancelled";
      break;
    case ERROR_WINHTTP_RESEND_REQUEST:
      cause = "too many attempts to resend the request";
      break;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      cause = "tls: the server asks for a client certificate";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
      break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
      break;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
      break;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      cause = SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
      cause = SecureFailureText(ctx.secure_failure_flags);
      break;
    default:
      cause = SystemMessage(code);
      if (cause.empty()) cause = "request failed";
      break;
  }
  return cause + " (winhttp error " + std::to_string(code) + ")";
}

// Milliseconds left until `deadline`, rounded up and capped for WinHTTP's
// int timeouts; 0 or less once it has passed.
int RemainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(
      std::clamp<int64_t>(left.count(), INT_MIN / 2, INT_MAX / 2));
}

// Bounds every stage of the exchange (name lookup, connecting, sending,
// waiting for the headers) by the time left. WinHTTP reads 0 as "no limit",
// so callers pass a positive value.
bool SetTimeouts(HINTERNET request, int ms) {
  if (!WinHttpSetTimeouts(request, ms, ms, ms, ms)) return false;
  DWORD value = static_cast<DWORD>(ms);
  // The wait for the answer's headers; older systems lack the option.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value,
                   sizeof value);
  return true;
}

bool SetDwordOption(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// The parts of a URL that WinHTTP's connect and open calls need.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring path;  // path and query, "/" at least
};

// Splits the request's URL, which the portable client has parsed and
// resolved already.
Result<Target> CrackTarget(const std::string& url) {
  auto parsed = http::ParseUrl(url);
  if (!parsed) {
    return Fail(ErrorText(ERROR_WINHTTP_INVALID_URL, CallContext{}, false));
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Fail(
        ErrorText(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, CallContext{}, false));
  }
  const int port = http::PortNumber(*parsed);
  if (parsed->Hostname().empty() || port == 0 || !parsed->opaque.empty()) {
    return Fail(ErrorText(ERROR_WINHTTP_INVALID_URL, CallContext{}, false));
  }
  Target t;
  t.host = win::Widen(parsed->Hostname());
  t.port = static_cast<INTERNET_PORT>(port);
  t.secure = parsed->scheme == "https";
  // Path and query as written; a fragment never goes on the wire.
  std::string path;
  if (!parsed->path.starts_with('/')) path += '/';
  path += parsed->path;
  if (parsed->has_query) {
    path += '?';
    path += parsed->query;
  }
  t.path = win::Widen(path);
  return t;
}

// A proxy for WinHTTP: "host:port" and the credentials of its URL.
struct ProxyTarget {
  std::wstring host_port;
  std::wstring user;
  std::wstring password;
};

Result<ProxyTarget> ParseProxy(const std::string& proxy) {
  auto endpoint = http::HttpProxyEndpoint(proxy);
  if (!endpoint) return Fail(std::move(endpoint.error()));
  return ProxyTarget{win::Widen(endpoint->host_port),
                     win::Widen(endpoint->user),
                     win::Widen(endpoint->password)};
}

// A wide response header by query code ("" when absent).
std::wstring QueryHeader(HINTERNET request, DWORD query) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX,
                           value.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

// True when the answer says its body is gzip-encoded.
bool IsGzip(const std::vector<Header>& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const Header& h) {
    return AsciiEqualFold(h.name, "Content-Encoding") &&
           AsciiEqualFold(h.value, "gzip");
  });
}

class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport() = default;
  ~WinHttpTransport() override {
    for (auto& [proxy, session] : sessions_) WinHttpCloseHandle(session);
  }
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  Result<Response> RoundTrip(const Request& req, const std::string& proxy,
                             Clock::time_point deadline,
                             size_t max_body) override;

 private:
  // The session that reaches servers through `proxy` ("host:port", or
  // empty for direct connections), opened on first use and kept, with its
  // pool of idle connections, for the Transport's life. The proxy is set
  // when the session opens because Wine's WinHTTP ignores a proxy set on a
  // request; the system's (IE) proxy settings are never read.
  Result<HINTERNET> Session(const std::wstring& proxy);

  Mutex mu_;
  std::map<std::wstring, HINTERNET> sessions_ GUARDED_BY(mu_);
};

Result<HINTERNET> WinHttpTransport::Session(const std::wstring& proxy) {
  MutexLock lock(mu_);
  if (auto it = sessions_.find(proxy); it != sessions_.end()) {
    return it->second;
  }
  // "<-loopback>" keeps Windows from bypassing the proxy for local
  // addresses on its own: the portable client has decided already.
  HINTERNET session =
      proxy.empty()
          ? WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
          : WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                        proxy.c_str(), L"<-loopback>", 0);
  if (session == nullptr) {
    return Fail(ErrorText(GetLastError(), CallContext{}, !proxy.empty()));
  }
  sessions_.emplace(proxy, session);
  return session;
}

Result<Response> WinHttpTransport::RoundTrip(const Request& req,
                                             const std::string& proxy,
                                             Clock::time_point deadline,
                                             size_t max_body) {
  CallContext ctx;
  const bool via_proxy = !proxy.empty();
  auto fail_last = [&](DWORD code) {
    return Fail(ErrorText(code, ctx, via_proxy));
  };
  if (req.body.size() > MAXDWORD) return Fail("request body too large");

  Result<Target> target = CrackTarget(req.url);
  if (!target) return Fail(target.error());
  ProxyTarget proxy_target;
  if (via_proxy) {
    Result<ProxyTarget> parsed = ParseProxy(proxy);
    if (!parsed) return Fail(parsed.error());
    proxy_target = std::move(*parsed);
  }

  Result<HINTERNET> session = Session(proxy_target.host_port);
  if (!session) return Fail(session.error());
  Handle connect(
      WinHttpConnect(*session, target->host.c_str(), target->port, 0));
  if (!connect) return fail_last(GetLastError());
  std::wstring method = win::Widen(req.method);
  Handle request(WinHttpOpenRequest(
      connect.get(), method.c_str(), target->path.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail_last(GetLastError());
  HINTERNET h = request.get();

  // Redirects come back to the portable client as they are; no cookies.
  bool policy_set = SetDwordOption(h, WINHTTP_OPTION_REDIRECT_POLICY,
                                   WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  bool features_off =
      SetDwordOption(h, WINHTTP_OPTION_DISABLE_FEATURE,
                     WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
  if (!policy_set && !features_off) return fail_last(GetLastError());

  if (!proxy_target.user.empty() &&
      !WinHttpSetCredentials(
          h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
          proxy_target.user.c_str(), proxy_target.password.c_str(), nullptr)) {
    return fail_last(GetLastError());
  }

  // HTTP/2 where the server offers it over TLS; older systems lack the
  // option and speak HTTP/1.1.
  if (target->secure) {
    SetDwordOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL,
                   WINHTTP_PROTOCOL_FLAG_HTTP2);
  }
  // Learns why a TLS handshake failed (the certificate's fault, usually).
  WinHttpSetStatusCallback(h, StatusCallback,
                           WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  // The request's own header fields; a repeated name adds another field.
  for (size_t i = 0; i < req.headers.size(); ++i) {
    const Header& header = req.headers[i];
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j) {
      repeated = AsciiEqualFold(req.headers[j].name, header.name);
    }
    std::wstring line = win::Widen(header.name + ": " + header.value);
    DWORD flags = WINHTTP_ADDREQ_FLAG_ADD;
    if (!repeated) flags |= WINHTTP_ADDREQ_FLAG_REPLACE;
    if (!WinHttpAddRequestHeaders(h, line.c_str(),
                                  static_cast<DWORD>(line.size()), flags)) {
      return fail_last(GetLastError());
    }
  }

  // gzip is asked for and unpacked here (WinHTTP's own decompression is
  // missing before Windows 8.1 and in Wine), unless the request names its
  // own encodings, which then reach the caller as they came.
  const bool asks_gzip = std::none_of(
      req.headers.begin(), req.headers.end(), [](const Header& header) {
        return AsciiEqualFold(header.name, "Accept-Encoding");
      });
  if (asks_gzip && !WinHttpAddRequestHeaders(
                       h, L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                       WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail_last(GetLastError());
  }

  // Send, then wait for the answer's headers, each stage bounded by the
  // time left. WinHTTP may ask for the request to go again.
  const DWORD body_length = static_cast<DWORD>(req.body.size());
  void* body_data = body_length == 0 ? WINHTTP_NO_REQUEST_DATA
                                     : const_cast<char*>(req.body.data());
  for (int attempt = 0;; ++attempt) {
    int ms = RemainingMs(deadline);
    if (ms <= 0) return fail_last(ERROR_WINHTTP_TIMEOUT);
    if (!SetTimeouts(h, ms)) return fail_last(GetLastError());
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body_data,
                            body_length, body_length,
                            reinterpret_cast<DWORD_PTR>(&ctx))) {
      DWORD error = GetLastError();
      if (error == ERROR_WINHTTP_RESEND_REQUEST && attempt < kMaxResends) {
        continue;
      }
      return fail_last(error);
    }
    ms = RemainingMs(deadline);
    if (ms <= 0) return fail_last(ERROR_WINHTTP_TIMEOUT);
    if (!SetTimeouts(h, ms)) return fail_last(GetLastError());
    if (WinHttpReceiveResponse(h, nullptr)) break;
    DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_RESEND_REQUEST && attempt < kMaxResends) {
      continue;
    }
    return fail_last(error);
  }

  Response resp;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(
          h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
          WINHTTP_NO_HEADER_INDEX)) {
    return fail_last(GetLastError());
  }
  resp.status = static_cast<int>(status);
  // Over HTTP/1.x the status text comes from the server's status line,
  // read by the same rules as on every platform; HTTP/2 has no reason
  // phrase, so the standard one stands in.
  DWORD protocol = 0;
  DWORD protocol_size = sizeof protocol;
  bool http2 = WinHttpQueryOption(h, WINHTTP_OPTION_HTTP_PROTOCOL_USED,
                                  &protocol, &protocol_size) &&
               (protocol & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0;
  std::string raw_headers =
      win::Narrow(QueryHeader(h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  resp.status_text = StandardStatusText(resp.status);
  if (!http2) {
    Result<StatusLine> line = ParseStatusLine(
        std::string_view(raw_headers).substr(0, raw_headers.find('\n')));
    if (line && line->code == resp.status) resp.status_text = line->text;
  }
  resp.headers = ParseHeaderBlock(raw_headers);

  // The body, until its end, max_body bytes, the deadline or a failure,
  // whichever comes first; a failure keeps what arrived before it.
  ByteSource read_raw = [&](char* buf, size_t cap) -> size_t {
    int ms = RemainingMs(deadline);
    if (ms <= 0 || cap == 0) return 0;
    if (!SetDwordOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                        static_cast<DWORD>(ms))) {
      return 0;
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(h, &available) || available == 0) return 0;
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(available, cap));
    if (!WinHttpReadData(h, buf, want, &got)) return 0;
    return got;
  };
  if (asks_gzip && IsGzip(resp.headers)) {
    // The decoded body replaces the encoded one, so its encoding and
    // length no longer describe it.
    std::erase_if(resp.headers, [](const Header& header) {
      return AsciiEqualFold(header.name, "Content-Encoding") ||
             AsciiEqualFold(header.name, "Content-Length");
    });
    Gunzip(read_raw, max_body, resp.body);
    return resp;
  }
  while (resp.body.size() < max_body) {
    size_t old_size = resp.body.size();
    resp.body.resize(std::min(max_body, old_size + kReadChunk));
    size_t got =
        read_raw(resp.body.data() + old_size, resp.body.size() - old_size);
    resp.body.resize(old_size + got);
    if (got == 0) break;
  }
  return resp;
}

}  // namespace

std::unique_ptr<Transport> NewPlatformTransport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace fraymark::http

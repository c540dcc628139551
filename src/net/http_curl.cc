// The libcurl transport. One easy handle per Transport, used under a mutex,
// so that its connection cache (kept across curl_easy_reset) serves every
// request: idle connections are reused across calls and passes.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/thread_annotations.h"
#include "net/caroots.h"
#include "net/http.h"
#include "net/httpheaders.h"
#include "net/httpstatus.h"
#include "net/url.h"
#include "platform/sys.h"
#include "version.h"

namespace fraymark::http {
namespace {

// What one exchange collects through libcurl's callbacks.
struct Exchange {
  size_t max_body = 0;
  std::string body;
  bool body_capped = false;  // stopped reading at max_body bytes
  // The header lines; once the final (non-1xx) answer's headers are
  // complete, a failure ends the body instead of failing the exchange.
  HeaderLineReader head;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->head.Line(std::string_view(data, n));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const size_t room = ex->max_body - ex->body.size();
  if (n <= room) {
    ex->body.append(data, n);
    return n;
  }
  // Keep exactly max_body bytes and stop reading: the short count makes
  // libcurl end the transfer with CURLE_WRITE_ERROR.
  ex->body.append(data, room);
  ex->body_capped = true;
  return 0;
}

std::string HostPort(const Url& url) {
  std::string port = url.Port();
  if (port.empty()) port = std::string(DefaultPort(url.scheme));
  std::string host = url.Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + port;
}

// The system's roots, looked for once per transport. libcurl is built
// without a bundle or folder of its own, so these are all it trusts.
CaRoots FindSystemCaRoots() {
  return FindCaRoots(CaProbe{
      .getenv = [](const std::string& name) { return sys::GetEnv(name); },
      .is_file =
          [](const std::string& path) {
            struct stat st;
            return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                   ::access(path.c_str(), R_OK) == 0;
          },
      .is_dir = [](const std::string& path) { return sys::IsDir(path); },
  });
}

// The cause of a failed exchange, in the words the portable client puts
// after the URL. `no_roots`: no root certificates were found on this
// system, which is what a failed verification then says.
std::string Cause(CURLcode rc, const char* errbuf, CURL* h,
                  const std::string& url_text, const std::string& proxy_text,
                  bool no_roots) {
  std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  auto target = ParseUrl(url_text);
  auto proxy =
      proxy_text.empty() ? Result<Url>(Fail("none")) : ParseUrl(proxy_text);
  const std::string via = proxy ? "proxyconnect tcp: " : "";
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout awaiting response headers";
    case CURLE_COULDNT_RESOLVE_HOST:
      if (target)
        return "dial tcp: lookup " + target->Hostname() + ": no such host";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (proxy) {
        return via + "dial tcp: lookup " + proxy->Hostname() + ": no such host";
      }
      break;
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
      const Result<Url>& dialed = proxy ? proxy : target;
      if (dialed && os_errno != 0) {
        return via + "dial tcp " + HostPort(*dialed) + ": connect: " +
               LowerFirstWord(std::strerror(static_cast<int>(os_errno)));
      }
      break;
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      constexpr std::string_view kPrefix = "SSL certificate problem: ";
      if (detail.starts_with(kPrefix)) detail.erase(0, kPrefix.size());
      if (no_roots) {
        detail +=
            " (no system root certificates found: set SSL_CERT_FILE to a CA "
            "bundle)";
      }
      return "tls: failed to verify certificate: " + detail;
    }
    case CURLE_SSL_CONNECT_ERROR:
      return "tls handshake: " + detail;
    default:
      break;
  }
  return LowerFirstWord(detail);
}

class CurlTransport : public Transport {
 public:
  CurlTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy_ = curl_easy_init();
    // The program's product token, as the Windows program sends, then
    // the library's.
    user_agent_ = std::string("FraymarkUploader/" FRAYMARK_VERSION " curl/") +
                  curl_version_info(CURLVERSION_NOW)->version;
    // The system's roots, or those that the usual OpenSSL variables name,
    // as other programs on Linux let them do.
    roots_ = FindSystemCaRoots();
  }

  ~CurlTransport() override {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
  }

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> RoundTrip(const Request& req, const std::string& proxy,
                             std::chrono::steady_clock::time_point deadline,
                             size_t max_body) override {
    MutexLock lock(mu_);
    if (easy_ == nullptr) return Fail("curl_easy_init failed");
    // Rounded up, so that libcurl gives up at the deadline, never before.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0)
      return Fail("timeout awaiting response headers");

    CURL* h = easy_;
    curl_easy_reset(h);  // keeps the connection cache
    Exchange ex;
    ex.max_body = max_body;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The portable client picks the proxy; curl's own reading of the
    // environment must never apply.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);
    if (!roots_.file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, roots_.file.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, roots_.file.c_str());
    }
    if (!roots_.dirs.empty()) {
      curl_easy_setopt(h, CURLOPT_CAPATH, roots_.dirs.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, roots_.dirs.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    const std::string& m = req.method;
    bool sends_body =
        !req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (!sends_body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (sends_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(req.body.size()));
    }
    if (m != "GET" && m != "HEAD" && m != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET" && sends_body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }

    // The caller's headers; curl's own "Accept", "Expect" and form
    // "Content-Type" are left out unless the caller sets them.
    struct curl_slist* list = nullptr;
    bool has_accept = false, has_expect = false, has_type = false;
    for (const Header& hd : req.headers) {
      has_accept |= AsciiEqualFold(hd.name, "Accept");
      has_expect |= AsciiEqualFold(hd.name, "Expect");
      has_type |= AsciiEqualFold(hd.name, "Content-Type");
      // "Name;" is curl's form for a header with an empty value.
      std::string line =
          hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
      list = curl_slist_append(list, line.c_str());
    }
    if (!has_accept) list = curl_slist_append(list, "Accept:");
    if (!has_expect) list = curl_slist_append(list, "Expect:");
    if (!has_type && sends_body)
      list = curl_slist_append(list, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    // A failure after the final headers (time limit, a cut connection, a
    // broken gzip stream, the body limit) ends the body where it stands.
    if (rc != CURLE_OK && !ex.head.final_headers()) {
      return Fail(Cause(rc, errbuf, h, req.url, proxy, roots_.empty()));
    }

    Response resp;
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) {
      auto status = ParseStatusLine(ex.head.status_line());
      if (!status) return Fail(status.error());
      resp.status = status->code;
      resp.status_text = status->text;
    } else {
      // HTTP/2 and later carry no reason phrase.
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      resp.status = static_cast<int>(code);
      resp.status_text = StandardStatusText(resp.status);
    }
    resp.headers = std::move(ex.head.headers());
    resp.body = std::move(ex.body);
    return resp;
  }

 private:
  // One request at a time on the one easy handle.
  Mutex mu_;
  CURL* easy_ GUARDED_BY(mu_) = nullptr;
  std::string user_agent_;
  CaRoots roots_;
};

}  // namespace

std::unique_ptr<Transport> NewPlatformTransport() {
  return std::make_unique<CurlTransport>();
}

}  // namespace fraymark::http

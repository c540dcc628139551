// Tests of the platform's HTTP transport (and the client over it) against
// the test service in tests/service.py. tests/test_http_transport.py starts
// the service and a proxy and runs these tests with their addresses in the
// environment; without them the tests are skipped.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/http.h"
#include "net/httpclient.h"
#include "platform/sys.h"
#include "version.h"

namespace fraymark {
namespace {

using Clock = std::chrono::steady_clock;
using http::Request;
using http::Response;

constexpr size_t kMiB = 1 << 20;

// An unset variable and one set to nothing both come back as "", so callers need only test empty()
// to decide whether to skip.
std::string EnvOr(const std::string& name) {
  return sys::GetEnv(name).value_or("");
}

// Matches names without regard to case, as HTTP field names require, and returns the first match.
// The pointer leads into `r`, so it holds only while the response lives unchanged. It is null when
// the header is absent, which is why the tests assert on it before reading through it.
const std::string* FindHeader(const Response& r, const std::string& name) {
  for (const http::Header& h : r.headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      // tolower is undefined for negative values, and plain char may be signed, hence the casts.
      same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &h.value;
  }
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so every test gets its own transport and no
// connection opened by an earlier one.
class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = EnvOr("FRAYMARK_TEST_HTTP");
    // A skip here keeps the test body from running, so no test sees the null transport_ that the
    // early return leaves behind.
    if (base_.empty()) GTEST_SKIP() << "FRAYMARK_TEST_HTTP is not set";
    transport_ = http::NewPlatformTransport();
  }

  // The limit becomes one absolute deadline at the time of the call and covers the whole exchange,
  // headers and body together. The empty proxy argument asks for a direct connection.
  Result<Response> Get(
      const std::string& url, size_t max_body = kMiB,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Request req;
    req.method = "GET";
    req.url = url;
    return transport_->RoundTrip(req, "", Clock::now() + limit, max_body);
  }

  // The port of a base URL "scheme://host:port".
  static std::string PortOf(const std::string& base) {
    return base.substr(base.rfind(':') + 1);
  }

  std::string base_;
  std::unique_ptr<http::Transport> transport_;
};

TEST_F(HttpTransportTest, StatusTextIsTheServersOwn) {
  // Each '+' in the query stands for a space. The reason is deliberately not the usual one for
  // 418, so a transport that filled in a standard phrase would fail here.
  auto r =
      Get(base_ + "/t/reply?status=418&reason=Custom+Teapot+Reason&body=short");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->status_text, "418 Custom Teapot Reason");
  EXPECT_EQ(r->body, "short");
}

TEST_F(HttpTransportTest, StatusLineWithoutReason) {
  auto bare = Get(base_ + "/t/reply?status_line=HTTP/1.1+299");
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(bare->status, 299);
  // With no reason phrase, the text is the bare code, without a trailing space.
  EXPECT_EQ(bare->status_text, "299");
}

TEST_F(HttpTransportTest, PostSendsBodyAndHeadersAsGiven) {
  Request req;
  req.method = "POST";
  req.url = base_ + "/t/echo";
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer key with spaces"}};
  req.body = R"({"uploaderVersion":"0.3.0","matches":[{"matchId":"m1"}]})";
  auto r = transport_->RoundTrip(req, "",
                                 Clock::now() + std::chrono::seconds(20), kMiB);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->status, 200);
  // The service answers with the request as it received it: method and path, one header per line,
  // an empty line, then the body. The searches below start with a newline so that they match a
  // whole field name, not the tail of another.
  const std::string& echo = r->body;
  EXPECT_TRUE(echo.starts_with("POST /t/echo\n")) << echo;
  EXPECT_NE(echo.find("\nContent-Type: application/json\n"), std::string::npos)
      << echo;
  EXPECT_NE(echo.find("\nAuthorization: Bearer key with spaces\n"),
            std::string::npos)
      << echo;
  // The request sets no length itself; the transport must add it, here 56 for the body above.
  EXPECT_NE(
      echo.find("\nContent-Length: " + std::to_string(req.body.size()) + "\n"),
      std::string::npos)
      << echo;
  EXPECT_NE(echo.find("\nAccept-Encoding: gzip"), std::string::npos) << echo;
  // The program's product token, with its version, first.
  EXPECT_NE(echo.find("\nUser-Agent: FraymarkUploader/" FRAYMARK_VERSION),
            std::string::npos)
      << echo;
  // Some HTTP libraries add an Expect header or a form content type to a POST by themselves;
  // neither may reach the server.
  EXPECT_EQ(echo.find("\nExpect:"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("x-www-form-urlencoded"), std::string::npos) << echo;
  EXPECT_TRUE(echo.ends_with("\n\n" + req.body)) << echo;
}

TEST_F(HttpTransportTest, GetSendsNoBody) {
  auto r = Get(base_ + "/t/echo");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->body.starts_with("GET /t/echo\n")) << r->body;
  EXPECT_TRUE(r->body.ends_with("\n\n")) << r->body;
}

TEST_F(HttpTransportTest, GzipBodyIsUnpacked) {
  auto r = Get(base_ + "/t/reply?body=hello+&repeat=300&gzip=1");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::string want;
  // 300 times six bytes: 1800 bytes once unpacked.
  for (int i = 0; i < 300; ++i) want += "hello ";
  EXPECT_EQ(r->body, want);
}

TEST_F(HttpTransportTest, ChunkedBodyIsRead) {
  auto r = Get(base_ + "/t/reply?body=chunky&chunked=1");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->body, "chunky");
}

TEST_F(HttpTransportTest, RedirectIsNotFollowed) {
  // Following redirects is left to HttpClient. Had the transport followed this one, the status
  // would be that of /t/echo, not 302.
  auto r = Get(base_ + "/t/reply?status=302&location=/t/echo&body=moved");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(FindHeader(*r, "Location"), nullptr);
  EXPECT_EQ(*FindHeader(*r, "Location"), "/t/echo");
}

TEST_F(HttpTransportTest, BodyCutShortKeepsWhatArrived) {
  // Only 4 of the 10 bytes arrive. That still counts as success, so has_value() alone does not
  // tell a caller that the body is complete.
  auto r = Get(base_ + "/t/reply?body=0123456789&cut=4");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123");
}

TEST_F(HttpTransportTest, BodyIsReadUpToTheLimit) {
  const std::string url = base_ + "/t/reply?body=x&repeat=5000";
  // Reaching the cap truncates the body without an error. The second call sets the cap to exactly
  // the body's length, where an off-by-one would lose a byte.
  auto capped = Get(url, 1000);
  ASSERT_TRUE(capped.has_value()) << capped.error().message();
  EXPECT_EQ(capped->body, std::string(1000, 'x'));
  auto exact = Get(url, 5000);
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->body, std::string(5000, 'x'));
}

TEST_F(HttpTransportTest, NoHeadersByTheDeadlineIsAnError) {
  Clock::time_point start = Clock::now();
  auto r = Get(base_ + "/t/reply?delay_ms=6000&body=late", kMiB,
               std::chrono::milliseconds(500));
  EXPECT_FALSE(r.has_value());
  // Well below the 6-second delay, so passing shows that the deadline ended the wait, not the late
  // answer.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

TEST_F(HttpTransportTest, SlowBodyEndsAtTheDeadline) {
  Clock::time_point start = Clock::now();
  // Unlike the test above, the headers arrive in time. From then on the deadline only ends the
  // body: "abc" came before the pause and is kept.
  auto r = Get(base_ + "/t/reply?body=abcdefgh&pause_after=3&pause_ms=6000",
               kMiB, std::chrono::milliseconds(1500));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "abc");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpTransportTest, ConnectionIsReused) {
  auto first = Get(base_ + "/t/reply?body=one");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  Request post;
  post.method = "POST";
  post.url = base_ + "/t/reply?body=two";
  post.body = "{}";
  // Get() cannot send a POST. The first exchange has been read to its end by now, so its
  // connection is free to carry this one.
  auto second = transport_->RoundTrip(
      post, "", Clock::now() + std::chrono::seconds(20), kMiB);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  ASSERT_NE(FindHeader(*first, "X-Connection-Id"), nullptr);
  ASSERT_NE(FindHeader(*second, "X-Connection-Id"), nullptr);
  EXPECT_EQ(*FindHeader(*first, "X-Connection-Id"),
            *FindHeader(*second, "X-Connection-Id"));
}

TEST_F(HttpTransportTest, RefusedConnectionIsAnErrorWithoutTheUrl) {
  const std::string closed = EnvOr("FRAYMARK_TEST_CLOSED");
  if (closed.empty()) GTEST_SKIP() << "FRAYMARK_TEST_CLOSED is not set";
  auto r = Get(closed + "/v1/matches");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().empty());
  // The transport's message must not quote the requested URL.
  EXPECT_EQ(r.error().message().find("/v1/matches"), std::string::npos)
      << r.error().message();
}

TEST_F(HttpTransportTest, TlsCertificateIsVerified) {
  const std::string https = EnvOr("FRAYMARK_TEST_HTTPS");
  if (https.empty()) GTEST_SKIP() << "FRAYMARK_TEST_HTTPS is not set";
  auto r = Get(https + "/t/reply?body=secure");
  // The variable says whether this machine trusts the test CA, and so which of the two outcomes is
  // right.
  if (EnvOr("FRAYMARK_TEST_HTTPS_TRUSTED") == "1") {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status_text, "200 OK");
    EXPECT_EQ(r->body, "secure");
  } else {
    // The test CA is not among the roots: the handshake must fail.
    ASSERT_FALSE(r.has_value());
  }
}

TEST_F(HttpTransportTest, ClientFollowsRedirectsOverTheNetwork) {
  // The lookup reports every variable as unset, so proxy settings on the machine cannot affect the
  // test.
  HttpClient client(http::NewPlatformTransport(), std::chrono::seconds(20),
                    [](const std::string&) { return std::nullopt; });
  Request req;
  req.method = "POST";
  req.url = base_ + "/t/reply?status=307&location=/t/echo";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "[1,2,3]";
  auto kept = client.Do(req, kMiB);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  // A 307 repeats the request with its method and body intact.
  EXPECT_TRUE(kept->body.starts_with("POST /t/echo\n")) << kept->body;
  EXPECT_TRUE(kept->body.ends_with("\n\n[1,2,3]")) << kept->body;

  // A 303 turns the POST into a GET without a body, so the Content-Type that described the body
  // must go too.
  req.url = base_ + "/t/reply?status=303&location=/t/echo";
  auto turned = client.Do(req, kMiB);
  ASSERT_TRUE(turned.has_value()) << turned.error().message();
  EXPECT_TRUE(turned->body.starts_with("GET /t/echo\n")) << turned->body;
  EXPECT_EQ(turned->body.find("Content-Type"), std::string::npos)
      << turned->body;
}

TEST_F(HttpTransportTest, ClientGoesThroughTheProxyFromTheEnvironment) {
  const std::string proxy = EnvOr("FRAYMARK_TEST_PROXY");
  if (proxy.empty()) GTEST_SKIP() << "FRAYMARK_TEST_PROXY is not set";
  // A name that only the test proxy knows: the exchange can only succeed
  // through it.
  const std::string https = EnvOr("FRAYMARK_TEST_HTTPS");
  // Only these two names are set; any other, such as NO_PROXY, reads as unset. The lambda refers
  // to `proxy`, which must outlive the client.
  HttpClient client(http::NewPlatformTransport(), std::chrono::seconds(20),
                    [&](const std::string& name) -> std::optional<std::string> {
                      if (name == "HTTP_PROXY" || name == "HTTPS_PROXY")
                        return proxy;
                      return std::nullopt;
                    });
  Request req;
  req.method = "GET";
  req.url = "http://fraymark-upload.test:" + PortOf(base_) + "/t/echo";
  auto plain = client.Do(req, kMiB);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  // The echo lists the headers that reached the service, so this one was added on the way.
  EXPECT_NE(plain->body.find("X-Proxied-By: fraymark-test-proxy"),
            std::string::npos)
      << plain->body;

  // Inside a TLS tunnel the proxy cannot add a header, so the body is checked instead. The
  // handshake needs the test CA to be trusted.
  if (!https.empty() && EnvOr("FRAYMARK_TEST_HTTPS_TRUSTED") == "1") {
    req.url = "https://fraymark-upload.test:" + PortOf(https) +
              "/t/reply?body=tunnelled";
    auto tunnelled = client.Do(req, kMiB);
    ASSERT_TRUE(tunnelled.has_value()) << tunnelled.error().message();
    EXPECT_EQ(tunnelled->body, "tunnelled");
  }
}

}  // namespace
}  // namespace fraymark

#include "net/httpclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fraymark {
namespace {

using http::Header;
using http::Request;
using http::Response;
using Clock = std::chrono::steady_clock;

struct Call {
  Request req;
  std::string proxy;
  Clock::time_point deadline;
  size_t max_body = 0;
};

// Answers each exchange through `answer` (given the request and its index)
// and records what it was asked.
class FakeTransport : public http::Transport {
 public:
  using Answer = std::function<Result<Response>(const Request&, int)>;
  FakeTransport(Answer answer, std::shared_ptr<std::vector<Call>> calls)
      : answer_(std::move(answer)), calls_(std::move(calls)) {}

  Result<Response> RoundTrip(const Request& req, const std::string& proxy,
                             Clock::time_point deadline,
                             size_t max_body) override {
    calls_->push_back({req, proxy, deadline, max_body});
    return answer_(req, static_cast<int>(calls_->size()) - 1);
  }

 private:
  Answer answer_;
  std::shared_ptr<std::vector<Call>> calls_;
};

http::EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

Response Answer(int status, std::vector<Header> headers = {},
                std::string body = "") {
  Response r;
  r.status = status;
  r.status_text = http::StandardStatusText(status);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

Response Redirect(int status, const std::string& location) {
  return Answer(status, {{"Location", location}});
}

const std::string* HeaderValue(const Request& req, const std::string& name) {
  for (const Header& h : req.headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

struct Harness {
  std::shared_ptr<std::vector<Call>> calls =
      std::make_shared<std::vector<Call>>();
  std::unique_ptr<HttpClient> client;

  Harness(FakeTransport::Answer answer,
          std::map<std::string, std::string> env = {},
          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    client = std::make_unique<HttpClient>(
        std::make_unique<FakeTransport>(std::move(answer), calls), limit,
        EnvOf(std::move(env)));
  }
};

Request Post(const std::string& url, std::vector<Header> headers = {}) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  r.body = R"({"matches":[]})";
  return r;
}

TEST(HttpClientTest, RedirectStatusDecidesMethodAndBody) {
  struct Case {
    int status;
    std::string method;
    bool keeps_body;
  };
  for (const Case& c : std::vector<Case>{{301, "GET", false},
                                         {302, "GET", false},
                                         {303, "GET", false},
                                         {307, "POST", true},
                                         {308, "POST", true}}) {
    SCOPED_TRACE(c.status);
    Harness h([&](const Request&, int i) -> Result<Response> {
      if (i == 0) return Redirect(c.status, "/moved");
      return Answer(200, {}, "done");
    });
    auto resp = h.client->Do(
        Post("http://api.example.com/v1/matches",
             {{"Content-Type", "application/json"}, {"X-Trace", "7"}}),
        1000);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "done");
    ASSERT_EQ(h.calls->size(), 2u);
    const Request& second = (*h.calls)[1].req;
    EXPECT_EQ(second.url, "http://api.example.com/moved");
    EXPECT_EQ(second.method, c.method);
    EXPECT_EQ(second.body, c.keeps_body ? R"({"matches":[]})" : "");
    EXPECT_EQ(HeaderValue(second, "Content-Type") != nullptr, c.keeps_body);
    ASSERT_NE(HeaderValue(second, "X-Trace"), nullptr);
    EXPECT_EQ(*HeaderValue(second, "X-Trace"), "7");
  }
}

TEST(HttpClientTest, HeadStaysHeadAfterSeeOther) {
  Harness h([](const Request&, int i) -> Result<Response> {
    if (i == 0) return Redirect(303, "/other");
    return Answer(200);
  });
  Request req;
  req.method = "HEAD";
  req.url = "http://a.example/x";
  ASSERT_TRUE(h.client->Do(req, 10).has_value());
  ASSERT_EQ(h.calls->size(), 2u);
  EXPECT_EQ((*h.calls)[1].req.method, "HEAD");
}

TEST(HttpClientTest, LocationIsResolvedAgainstTheCurrentUrl) {
  const std::vector<std::string> locations = {
      "z", "../q?k=1", "//b.example/p#frag", "https://c.example:8443/r/./s"};
  Harness h([&](const Request&, int i) -> Result<Response> {
    if (i < static_cast<int>(locations.size())) {
      return Redirect(307, locations[i]);
    }
    return Answer(200);
  });
  ASSERT_TRUE(h.client->Do(Post("http://a.example/x/y"), 10).has_value());
  std::vector<std::string> urls;
  for (const Call& c : *h.calls) urls.push_back(c.req.url);
  EXPECT_EQ(urls, (std::vector<std::string>{
                      "http://a.example/x/y", "http://a.example/x/z",
                      "http://a.example/q?k=1", "http://b.example/p",
                      "https://c.example:8443/r/s"}));
}

TEST(HttpClientTest, ChainOfTenRequestsIsTheLimit) {
  // Nine redirects and a final answer: allowed.
  Harness ok([](const Request&, int i) -> Result<Response> {
    if (i < 9) return Redirect(302, "/r" + std::to_string(i + 1));
    return Answer(200, {}, "end");
  });
  auto resp = ok.client->Do(Post("http://h.example/r0"), 100);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->body, "end");
  EXPECT_EQ(ok.calls->size(), 10u);

  // A tenth redirect: refused without an eleventh request.
  Harness loop([](const Request&, int i) -> Result<Response> {
    return Redirect(302, "/r" + std::to_string(i + 1));
  });
  auto err = loop.client->Do(Post("http://h.example/r0"), 100);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "Post \"http://h.example/r10\": stopped after 10 redirects");
  EXPECT_EQ(loop.calls->size(), 10u);
}

TEST(HttpClientTest, AnswersThatAreNotFollowed) {
  struct Case {
    Response answer;
  };
  for (const Response& answer :
       {Answer(302), Redirect(300, "/x"), Redirect(304, "/x"),
        Redirect(201, "/x"), Redirect(302, "")}) {
    SCOPED_TRACE(answer.status);
    Harness h([&](const Request&, int) -> Result<Response> { return answer; });
    auto resp = h.client->Do(Post("http://a.example/v1"), 10);
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->status, answer.status);
    EXPECT_EQ(h.calls->size(), 1u);
  }
}

TEST(HttpClientTest, AuthorizationFollowsOnlyToTheSameHostOrBelow) {
  struct Case {
    std::string location;
    bool keeps;
  };
  for (const Case& c : std::vector<Case>{
           {"/same", true},
           {"http://example.com:8080/port", true},
           {"https://example.com/scheme", true},
           {"http://EXAMPLE.com/case", true},
           {"http://api.example.com/sub", true},
           {"http://a.b.example.com/deeper", true},
           {"http://badexample.com/x", false},
           {"http://example.com.evil.org/x", false},
           {"http://com/parent", false},
           {"http://127.0.0.1/ip", false},
       }) {
    SCOPED_TRACE(c.location);
    Harness h([&](const Request&, int i) -> Result<Response> {
      if (i == 0) return Redirect(307, c.location);
      return Answer(200);
    });
    ASSERT_TRUE(h.client
                    ->Do(Post("http://example.com/v1",
                              {{"Authorization", "Bearer k"},
                               {"Cookie", "c=1"},
                               {"Content-Type", "application/json"}}),
                         10)
                    .has_value());
    ASSERT_EQ(h.calls->size(), 2u);
    const Request& second = (*h.calls)[1].req;
    EXPECT_EQ(HeaderValue(second, "Authorization") != nullptr, c.keeps);
    EXPECT_EQ(HeaderValue(second, "Cookie") != nullptr, c.keeps);
    EXPECT_NE(HeaderValue(second, "Content-Type"), nullptr);
  }
}

TEST(HttpClientTest, AuthorizationNeverGoesFromHttpsToPlainHttp) {
  struct Case {
    std::string from;
    std::string location;
    bool keeps;
  };
  for (const Case& c : std::vector<Case>{
           {"https://example.com/v1", "http://example.com:8080/v1", false},
           {"https://example.com/v1", "http://api.example.com/v1", false},
           {"https://example.com/v1", "/relative", true},
           {"https://example.com/v1", "https://example.com:8443/v1", true},
           {"http://example.com/v1", "http://example.com:8080/v1", true},
           {"http://example.com/v1", "https://example.com/v1", true},
       }) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    Harness h([&](const Request&, int i) -> Result<Response> {
      if (i == 0) return Redirect(307, c.location);
      return Answer(200);
    });
    auto resp = h.client->Do(
        Post(c.from, {{"Authorization", "Bearer k"}, {"Cookie", "c=1"}}), 10);
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->status, 200);
    ASSERT_EQ(h.calls->size(), 2u);
    const Request& second = (*h.calls)[1].req;
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(HeaderValue(second, "Authorization") != nullptr, c.keeps);
    EXPECT_EQ(HeaderValue(second, "Cookie") != nullptr, c.keeps);
  }
  // Dropped once, it stays dropped when the chain goes back to https.
  Harness h([](const Request&, int i) -> Result<Response> {
    if (i == 0) return Redirect(307, "http://example.com/plain");
    if (i == 1) return Redirect(307, "https://example.com/secure");
    return Answer(200);
  });
  ASSERT_TRUE(
      h.client
          ->Do(Post("https://example.com/v1", {{"Authorization", "Bearer k"}}),
               10)
          .has_value());
  ASSERT_EQ(h.calls->size(), 3u);
  EXPECT_EQ(HeaderValue((*h.calls)[2].req, "Authorization"), nullptr);
}

TEST(HttpClientTest, AuthorizationStaysDroppedWhenTheChainComesBack) {
  Harness h([](const Request&, int i) -> Result<Response> {
    if (i == 0) return Redirect(307, "http://other.org/hop");
    if (i == 1) return Redirect(307, "http://example.com/back");
    return Answer(200);
  });
  ASSERT_TRUE(
      h.client
          ->Do(Post("http://example.com/v1", {{"Authorization", "Bearer k"}}),
               10)
          .has_value());
  ASSERT_EQ(h.calls->size(), 3u);
  EXPECT_NE(HeaderValue((*h.calls)[0].req, "Authorization"), nullptr);
  EXPECT_EQ(HeaderValue((*h.calls)[1].req, "Authorization"), nullptr);
  EXPECT_EQ(HeaderValue((*h.calls)[2].req, "Authorization"), nullptr);
}

TEST(HttpClientTest, RefererNamesTheRedirectedRequest) {
  Harness h([](const Request&, int i) -> Result<Response> {
    if (i == 0) return Redirect(307, "https://b.example/two");
    if (i == 1) return Redirect(307, "http://c.example/three");
    return Answer(200);
  });
  ASSERT_TRUE(
      h.client->Do(Post("http://user:pw@a.example/one#f"), 10).has_value());
  ASSERT_EQ(h.calls->size(), 3u);
  EXPECT_EQ(HeaderValue((*h.calls)[0].req, "Referer"), nullptr);
  ASSERT_NE(HeaderValue((*h.calls)[1].req, "Referer"), nullptr);
  EXPECT_EQ(*HeaderValue((*h.calls)[1].req, "Referer"), "http://a.example/one");
  // From https to http: no Referer.
  EXPECT_EQ(HeaderValue((*h.calls)[2].req, "Referer"), nullptr);
  // The fragment is never sent.
  EXPECT_EQ((*h.calls)[0].req.url, "http://user:pw@a.example/one");
}

TEST(HttpClientTest, FailureNamesTheFailingRequestWithoutSecrets) {
  Harness h([](const Request&, int i) -> Result<Response> {
    if (i == 0) return Redirect(308, "http://u2:hunter2@b.example/next?x=1");
    return Fail("dial tcp 10.0.0.2:80: connect: connection refused");
  });
  auto resp = h.client->Do(Post("http://user:secret@a.example/v1",
                                {{"Authorization", "Bearer TOPSECRET"}}),
                           10);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(),
            "Post \"http://u2:***@b.example/next?x=1\": dial tcp 10.0.0.2:80: "
            "connect: connection refused");

  Harness first([](const Request&, int) -> Result<Response> {
    return Fail("connection refused");
  });
  auto err = first.client->Do(Post("http://user:secret@a.example/v1",
                                   {{"Authorization", "Bearer TOPSECRET"}}),
                              10);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "Post \"http://user:***@a.example/v1\": connection refused");
}

TEST(HttpClientTest, BadHeaderIsRefusedWithoutShowingItsValue) {
  Harness h(
      [](const Request&, int) -> Result<Response> { return Answer(200); });
  auto resp = h.client->Do(
      Post("http://a.example/v1",
           {{"Authorization", "Bearer TOPSECRET\r\nX-Injected: 1"}}),
      10);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(),
            "Post \"http://a.example/v1\": net/http: invalid header field "
            "value for \"Authorization\"");
  EXPECT_TRUE(h.calls->empty());

  auto name =
      h.client->Do(Post("http://a.example/v1", {{"Bad Name", "x"}}), 10);
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().message(),
            "Post \"http://a.example/v1\": net/http: invalid header field "
            "name \"Bad Name\"");
}

TEST(HttpClientTest, UrlsThatCannotBeSent) {
  struct Case {
    std::string url;
    std::string error;
  };
  for (
      const Case& c : std::vector<Case>{
          {"http://a b/v1",
           R"(parse "http://a b/v1": invalid character " " in host name)"},
          {"http://u:pw@a b/v1",
           R"(parse "http://u:***@a b/v1": invalid character " " in host name)"},
          {"http://h:port/v1",
           R"(parse "http://h:port/v1": invalid port ":port" after host)"},
          {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
          {":8787/v1", R"(parse ":8787/v1": missing protocol scheme)"},
          {"http://h/\n",
           R"(parse "http://h/\n": net/url: invalid control character in URL)"},
          {"example.com/v1/matches",
           R"(Post "example.com/v1/matches": unsupported protocol scheme "")"},
          {"ftp://h/v1",
           R"(Post "ftp://h/v1": unsupported protocol scheme "ftp")"},
          {"localhost:8787/v1/matches",
           R"(Post "localhost:8787/v1/matches": unsupported protocol scheme "localhost")"},
          {"http:///v1", R"(Post "http:///v1": http: no Host in request URL)"},
      }) {
    SCOPED_TRACE(c.url);
    Harness h(
        [](const Request&, int) -> Result<Response> { return Answer(200); });
    auto resp = h.client->Do(Post(c.url), 10);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().message(), c.error);
    EXPECT_TRUE(h.calls->empty());
  }
}

TEST(HttpClientTest, UnparsableLocationIsAnError) {
  Harness h([](const Request&, int) -> Result<Response> {
    return Redirect(302, "http://bad host/");
  });
  auto resp = h.client->Do(Post("http://a.example/v1"), 10);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(),
            R"(Post "http://a.example/v1": failed to parse Location header )"
            R"("http://bad host/": parse "http://bad host/": invalid )"
            R"(character " " in host name)");
}

TEST(HttpClientTest, OneDeadlineAndBodyLimitForTheWholeChain) {
  Harness h(
      [](const Request&, int i) -> Result<Response> {
        if (i < 2) return Redirect(302, "/n");
        return Answer(200);
      },
      {}, std::chrono::seconds(30));
  Clock::time_point before = Clock::now();
  ASSERT_TRUE(h.client->Do(Post("http://a.example/v1"), 1048576).has_value());
  Clock::time_point after = Clock::now();
  ASSERT_EQ(h.calls->size(), 3u);
  for (const Call& c : *h.calls) {
    EXPECT_EQ(c.deadline, (*h.calls)[0].deadline);
    EXPECT_EQ(c.max_body, 1048576u);
  }
  EXPECT_GE((*h.calls)[0].deadline, before + std::chrono::seconds(30));
  EXPECT_LE((*h.calls)[0].deadline, after + std::chrono::seconds(30));
}

TEST(HttpClientTest, TimeLimitCoversRedirects) {
  // The first answer (a redirect) arrives only at the deadline: the chain
  // ends there, without a second request.
  Harness h(
      [](const Request&, int) -> Result<Response> {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        return Redirect(302, "/next");
      },
      {}, std::chrono::milliseconds(50));
  auto resp = h.client->Do(Post("http://a.example/v1"), 10);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(),
            "Post \"http://a.example/next\": context deadline exceeded "
            "(Client.Timeout exceeded while awaiting headers)");
  EXPECT_EQ(h.calls->size(), 1u);

  // A transport that gives up at the deadline.
  Harness slow(
      [](const Request&, int) -> Result<Response> {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        return Fail("timeout awaiting response headers");
      },
      {}, std::chrono::milliseconds(50));
  auto err = slow.client->Do(Post("http://a.example/v1"), 10);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "Post \"http://a.example/v1\": context deadline exceeded "
            "(Client.Timeout exceeded while awaiting headers)");
}

TEST(HttpClientTest, ProxyIsChosenForEachRequest) {
  Harness h(
      [](const Request&, int i) -> Result<Response> {
        if (i == 0) return Redirect(302, "https://secure.example/b");
        if (i == 1) return Redirect(302, "http://127.0.0.1:8787/c");
        if (i == 2) return Redirect(302, "http://internal.corp/d");
        return Answer(200);
      },
      {{"HTTP_PROXY", "proxy.local:3128"},
       {"HTTPS_PROXY", "https://secure-proxy.local:8443"},
       {"NO_PROXY", ".corp"}});
  ASSERT_TRUE(h.client->Do(Post("http://a.example/a"), 10).has_value());
  ASSERT_EQ(h.calls->size(), 4u);
  EXPECT_EQ((*h.calls)[0].proxy, "http://proxy.local:3128");
  EXPECT_EQ((*h.calls)[1].proxy, "https://secure-proxy.local:8443");
  EXPECT_EQ((*h.calls)[2].proxy, "");
  EXPECT_EQ((*h.calls)[3].proxy, "");
}

TEST(HttpClientTest, HttpProxyRefusedInsideCgi) {
  Harness h([](const Request&, int) -> Result<Response> { return Answer(200); },
            {{"HTTP_PROXY", "proxy.local:3128"}, {"REQUEST_METHOD", "POST"}});
  auto resp = h.client->Do(Post("http://a.example/v1"), 10);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(),
            "Post \"http://a.example/v1\": refusing to use HTTP_PROXY value in "
            "CGI environment (REQUEST_METHOD is set, and a web request may "
            "have set it)");
  EXPECT_TRUE(h.calls->empty());
}

TEST(HttpClientTest, HeadersTheTransportWritesAreNotPassedOn) {
  Harness h(
      [](const Request&, int) -> Result<Response> { return Answer(200); });
  ASSERT_TRUE(h.client
                  ->Do(Post("http://a.example/v1", {{"Content-Length", "999"},
                                                    {"Host", "evil.example"},
                                                    {"Content-Type", "a/b"}}),
                       10)
                  .has_value());
  ASSERT_EQ(h.calls->size(), 1u);
  const Request& sent = (*h.calls)[0].req;
  EXPECT_EQ(HeaderValue(sent, "Content-Length"), nullptr);
  EXPECT_EQ(HeaderValue(sent, "Host"), nullptr);
  EXPECT_NE(HeaderValue(sent, "Content-Type"), nullptr);
}

struct ProxyCase {
  std::map<std::string, std::string> env;
  std::string url;
  std::string want;  // "" for a direct connection
};

TEST(HttpProxyTest, ChoiceFromEnvironment) {
  const std::map<std::string, std::string> both = {
      {"HTTP_PROXY", "http://hp:1"}, {"HTTPS_PROXY", "http://sp:2"}};
  auto with_no_proxy = [&](const std::string& no_proxy) {
    auto env = both;
    env["NO_PROXY"] = no_proxy;
    return env;
  };
  const std::vector<ProxyCase> cases = {
      {{}, "http://a.example/", ""},
      {{{"HTTP_PROXY", "cache.corp.example.com:1234"}},
       "http://a.example/",
       "http://cache.corp.example.com:1234"},
      {{{"HTTP_PROXY", "cache.corp.example.com"}},
       "http://a.example/",
       "http://cache.corp.example.com"},
      {{{"HTTP_PROXY", "127.0.0.1:3128"}},
       "http://a.example/",
       "http://127.0.0.1:3128"},
      {{{"HTTP_PROXY", "https://cache.example.com"}},
       "http://a.example/",
       "https://cache.example.com"},
      {{{"HTTP_PROXY", "socks5://127.0.0.1:1080"}},
       "http://a.example/",
       "socks5://127.0.0.1:1080"},
      {{{"HTTP_PROXY", "http://user:pw@hp:1"}},
       "http://a.example/",
       "http://user:pw@hp:1"},
      // Scheme decides which variable applies.
      {{{"HTTP_PROXY", "http://hp:1"}}, "https://a.example/", ""},
      {{{"HTTPS_PROXY", "http://sp:2"}}, "http://a.example/", ""},
      {both, "https://a.example/", "http://sp:2"},
      {both, "http://a.example/", "http://hp:1"},
      // Upper case first; an empty value counts as unset.
      {{{"http_proxy", "http://lower:1"}},
       "http://a.example/",
       "http://lower:1"},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
       "http://a.example/",
       "http://upper:1"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}},
       "http://a.example/",
       "http://lower:1"},
      {{{"https_proxy", "http://lower:2"}},
       "https://a.example/",
       "http://lower:2"},
      // Local addresses never go through a proxy.
      {both, "http://localhost:8787/", ""},
      {both, "http://127.0.0.1:8787/", ""},
      {both, "http://127.200.1.9/", ""},
      {both, "http://[::1]:8787/", ""},
      {both, "https://[::ffff:127.0.0.1]/", ""},
      {both, "http://128.0.0.1/", "http://hp:1"},
      {both, "http://[::2]/", "http://hp:1"},
      // NO_PROXY.
      {with_no_proxy("*"), "http://a.example/", ""},
      {with_no_proxy("example.com"), "http://example.com/", ""},
      {with_no_proxy("example.com"), "http://www.example.com/", ""},
      {with_no_proxy("example.com"), "http://badexample.com/", "http://hp:1"},
      {with_no_proxy(".example.com"), "http://www.example.com/", ""},
      {with_no_proxy(".example.com"), "http://example.com/", "http://hp:1"},
      {with_no_proxy("*.example.com"), "http://www.example.com/", ""},
      {with_no_proxy("*.example.com"), "http://example.com/", "http://hp:1"},
      {with_no_proxy("example.com:8080"), "http://example.com:8080/", ""},
      {with_no_proxy("example.com:8080"), "http://example.com/", "http://hp:1"},
      {with_no_proxy("example.com:443"), "https://example.com/", ""},
      {with_no_proxy(" foo.org , Example.COM "), "http://WWW.EXAMPLE.com/", ""},
      {with_no_proxy("foo.org,,bar.org"), "http://bar.org/", ""},
      {with_no_proxy("10.0.0.0/8"), "http://10.1.2.3/", ""},
      {with_no_proxy("10.0.0.0/8"), "http://11.0.0.1/", "http://hp:1"},
      {with_no_proxy("10.0.0.0/8"), "http://10.example/", "http://hp:1"},
      {with_no_proxy("192.168.1.1"), "http://192.168.1.1:9000/", ""},
      {with_no_proxy("192.168.1.1:443"), "https://192.168.1.1/", ""},
      {with_no_proxy("192.168.1.1:443"), "http://192.168.1.1/", "http://hp:1"},
      {with_no_proxy("2001:db8::/32"), "http://[2001:db8::5]/", ""},
      {with_no_proxy("2001:db8::/32"), "http://[2001:db9::5]/", "http://hp:1"},
      {with_no_proxy("[2001:db8::1]:80"), "http://[2001:db8::1]/", ""},
      {with_no_proxy("2001:db8::1"), "http://[2001:db8::1]:81/", ""},
      {with_no_proxy(":80"), "http://a.example/", "http://hp:1"},
      {{{"HTTP_PROXY", "http://hp:1"}, {"no_proxy", "a.example"}},
       "http://a.example/",
       ""},
  };
  for (const ProxyCase& c : cases) {
    std::string env_text;
    for (const auto& [k, v] : c.env) env_text += k + "=" + v + " ";
    SCOPED_TRACE(env_text + c.url);
    auto cfg = http::ProxyConfig::FromEnvironment(EnvOf(c.env));
    auto url = http::ParseUrl(c.url);
    ASSERT_TRUE(url.has_value());
    auto got = cfg.ProxyFor(*url);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HttpUrlTest, ParsesParts) {
  struct Case {
    std::string raw;
    std::string hostname;
    std::string port;
    std::string redacted;
  };
  for (const Case& c : std::vector<Case>{
           {"http://a.example/v1/matches", "a.example", "",
            "http://a.example/v1/matches"},
           {"HTTPS://A.example:8443/p?q=1#f", "A.example", "8443",
            "https://A.example:8443/p?q=1#f"},
           {"http://[::1]:8787/x", "::1", "8787", "http://[::1]:8787/x"},
           {"http://user:pa:ss@h/x", "h", "", "http://user:***@h/x"},
           {"http://user@h/x", "h", "", "http://user@h/x"},
           {"http://u:p@h@i/x", "i", "", "http://u:***@i/x"},
           {"http://h", "h", "", "http://h"},
           {"http://h?", "h", "", "http://h?"},
           {"mailto:someone", "", "", "mailto:someone"},
       }) {
    SCOPED_TRACE(c.raw);
    auto url = http::ParseUrl(c.raw);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->Hostname(), c.hostname);
    EXPECT_EQ(url->Port(), c.port);
    EXPECT_EQ(url->Redacted(), c.redacted);
  }
}

TEST(HttpUrlTest, RedactsTextThatDoesNotParse) {
  EXPECT_EQ(http::RedactUrlText("http://u:secret@bad host/x"),
            "http://u:***@bad host/x");
  EXPECT_EQ(http::RedactUrlText("http://bad host/a:b@c"),
            "http://bad host/a:b@c");
  EXPECT_EQ(http::RedactUrlText("no url at all"), "no url at all");
  EXPECT_EQ(http::RedactUrlText("http://u:secret@good/x"),
            "http://u:***@good/x");
}

TEST(HttpUrlTest, ResolvesReferences) {
  // The examples of RFC 3986, section 5.4.
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other:8443/p/../q", "https://other:8443/q"},
  };
  auto b = http::ParseUrl(base);
  ASSERT_TRUE(b.has_value());
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    auto r = http::ParseUrl(ref);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(http::ResolveReference(*b, *r).String(), want);
  }
}

TEST(HttpStatusTest, ParsesStatusLines) {
  struct Case {
    std::string line;
    int code;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP/1.1 200 OK", 200, "200 OK"},
           {"HTTP/1.1 503 Try Again Later\r\n", 503, "503 Try Again Later"},
           {"HTTP/1.0 404", 404, "404"},
           {"HTTP/1.1  201 Created", 201, "201 Created"},
           {"HTTP/1.1 200 OK ", 200, "200 OK "},
           {"HTTP/1.1 299 Ünïcode reason", 299, "299 Ünïcode reason"},
           {"HTTP/2 200 ", 200, "200 "},
       }) {
    SCOPED_TRACE(c.line);
    auto status = http::ParseStatusLine(c.line);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->text, c.text);
  }
  for (const auto& [line, error] :
       std::vector<std::pair<std::string, std::string>>{
           {"HTTP/1.1", R"(malformed HTTP response "HTTP/1.1")"},
           {"HTTP/1.1 20 OK", R"(malformed HTTP status code "20")"},
           {"HTTP/1.1 2000 OK", R"(malformed HTTP status code "2000")"},
           {"HTTP/1.1 abc OK", R"(malformed HTTP status code "abc")"},
           {"HTTP/1.1 +20 OK", R"(malformed HTTP status code "+20")"},
           {"HTTX/1.1 200 OK", R"(malformed HTTP version "HTTX/1.1")"},
           {"HTTP/1.x 200 OK", R"(malformed HTTP version "HTTP/1.x")"},
       }) {
    SCOPED_TRACE(line);
    auto status = http::ParseStatusLine(line);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), error);
  }
}

TEST(HttpStatusTest, StandardStatusText) {
  EXPECT_EQ(http::StandardStatusText(200), "200 OK");
  EXPECT_EQ(http::StandardStatusText(201), "201 Created");
  EXPECT_EQ(http::StandardStatusText(418), "418 I'm a teapot");
  EXPECT_EQ(http::StandardStatusText(503), "503 Service Unavailable");
  EXPECT_EQ(http::StandardStatusText(599), "599 ");
}

}  // namespace
}  // namespace fraymark

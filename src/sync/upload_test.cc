/*
 * Drives the upload client over in-memory transports, so no test touches the network. A test
 * queues answers, calls UploadBatch or UploadNew, and then looks at the recorded requests, the
 * returned value or error, the log lines and the state file in a temporary folder. The fixture
 * holds the queue and the recordings, which the client's transport reaches through a pointer. An
 * answer must be queued before the call that uses it; with an empty queue the request fails.
 */
#include "sync/upload.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "log/log.h"
#include "platform/sys.h"
#include "testing/testutil.h"
#include "version.h"

namespace fraymark {
namespace {

using testing::TempDir;

// Answers requests from a script and records them.
class FakeTransport : public http::Transport {
 public:
  // Kept apart from the transport because the client ends up owning that; the test can still queue
  // answers and read requests through its own copy of the struct.
  struct Shared {
    std::vector<http::Request> requests;
    std::deque<Result<http::Response>> answers;
  };
  explicit FakeTransport(Shared* shared) : shared_(shared) {}
  Result<http::Response> RoundTrip(const http::Request& req, const std::string&,
                                   std::chrono::steady_clock::time_point,
                                   size_t max_body) override {
    shared_->requests.push_back(req);
    // A request with no answer queued fails, which also serves as the scripted transport failure.
    if (shared_->answers.empty()) return Fail("connection refused");
    auto a = std::move(shared_->answers.front());
    shared_->answers.pop_front();
    // Keeps to the size limit that the caller passed, by cutting a longer body instead of failing.
    if (a && a->body.size() > max_body) a->body.resize(max_body);
    return a;
  }

 private:
  Shared* shared_;
};

http::Response Answer(int status, std::string text, std::string body) {
  http::Response r;
  r.status = status;
  r.status_text = std::move(text);
  r.body = std::move(body);
  return r;
}

// The body of a 200 answer accepting every match of a request.
std::string AcceptAll(const http::Request& req) {
  std::string body = "{\"results\":[";
  size_t pos = 0;
  bool first = true;
  while ((pos = req.body.find("\"matchId\":\"", pos)) != std::string::npos) {
    // Steps over the 11 characters of "matchId":" with its quotes and colon, to the first
    // character of the ID. The ID is then read up to the next quote, so test IDs must not hold
    // quotes or escapes.
    pos += 11;
    std::string id = req.body.substr(pos, req.body.find('"', pos) - pos);
    body += std::string(first ? "" : ",") + "{\"matchId\":\"" + id +
            "\",\"status\":\"accepted\"}";
    first = false;
  }
  return body + "]}";
}

// Match IDs "m0", "m1", ...
std::string Id(int i) {
  std::string id = std::to_string(i);
  id.insert(id.begin(), 'm');
  return id;
}

// The ID is given twice on purpose: the state is asked by `id`, while the request is written from
// the map. If the two differed, an answer would mark another ID than the one the filter looks up.
Match M(const std::string& id) {
  auto m = std::make_shared<const ValueMap>(
      ValueMap{{"matchId", Value::String(id)}, {"n", Value::Int(1)}});
  return Match{id, m};
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    // The two slashes at the end let the URL checks show that they are stripped before the path is
    // added.
    cfg_.api_url = "http://127.0.0.1:9/base//";
    cfg_.api_key = "secret key";
    // Must follow the settings above, since the client copies the configuration when it is made.
    MakeClient();
    old_sink_ = SetLogSink([this](const std::string& l) { log_.push_back(l); });
  }

  // A client over the fake transport with (a copy of) cfg_ as it is now.
  void MakeClient() {
    client_ = std::make_unique<Client>(
        cfg_,
        std::make_unique<HttpClient>(
            std::make_unique<FakeTransport>(&shared_), std::chrono::seconds(30),
            [](const std::string&) { return std::nullopt; }));
  }
  // The installed sink captures this fixture, so the old one has to be back before the fixture's
  // members are gone.
  ~UploadTest() override { SetLogSink(old_sink_); }

  // Starts empty, without reading the file; the folder in the path is not there until a save makes
  // it.
  State NewState() { return State(dir_.Native("FraymarkUploader/state.json")); }

  TempDir dir_;
  Config cfg_;
  // Declared before `client_`, and so destroyed after it: the client's transport holds a pointer
  // to this.
  FakeTransport::Shared shared_;
  std::unique_ptr<Client> client_;
  std::vector<std::string> log_;
  LogSink old_sink_;
};

TEST_F(UploadTest, RequestFormUrlAndHeaders) {
  shared_.answers.push_back(Answer(200, "200 OK", "{\"results\":[]}"));
  std::vector<Match> batch = {M("a"), M("b")};
  auto r = client_->UploadBatch(batch);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(shared_.requests.size(), 1u);
  const auto& req = shared_.requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "http://127.0.0.1:9/base/v1/matches");
  EXPECT_EQ(req.body, "{\"uploaderVersion\":\"" FRAYMARK_VERSION
                      "\",\"matches\":[{\"matchId\":\"a\","
                      "\"n\":1},{\"matchId\":\"b\",\"n\":1}]}");
  // The flags catch a header that is missing altogether, which the value checks inside the loop
  // would pass over.
  bool saw_auth = false, saw_type = false;
  for (const auto& h : req.headers) {
    if (h.name == "Authorization") {
      saw_auth = true;
      EXPECT_EQ(h.value, "Bearer secret key");
    }
    if (h.name == "Content-Type") {
      saw_type = true;
      EXPECT_EQ(h.value, "application/json");
    }
  }
  EXPECT_TRUE(saw_auth);
  EXPECT_TRUE(saw_type);

  // The first client still holds the old key, so a new one is needed to see that an empty key
  // sends no Authorization header.
  cfg_.api_key = "";
  MakeClient();
  shared_.answers.push_back(Answer(200, "200 OK", "{}"));
  ASSERT_TRUE(client_->UploadBatch(batch).has_value());
  for (const auto& h : shared_.requests[1].headers) {
    EXPECT_NE(h.name, "Authorization");
  }
}

TEST_F(UploadTest, ErrorAnswers) {
  // The error text is compared in full. A body of 1000 bytes is quoted as its first 300 and "...",
  // while one of exactly 300 stays whole. An empty or cut-off body under a 200 fails in the
  // decoder instead and gets the other prefix.
  struct Case {
    http::Response answer;
    std::string want;
  } cases[] = {
      {Answer(201, "201 Created", ""), "server returned 201 Created: "},
      {Answer(204, "204 No Content", ""), "server returned 204 No Content: "},
      {Answer(500, "500 Oops", std::string(1000, 'x')),
       "server returned 500 Oops: " + std::string(300, 'x') + "..."},
      {Answer(503, "503 Service Unavailable", std::string(300, 'y')),
       "server returned 503 Service Unavailable: " + std::string(300, 'y')},
      {Answer(200, "200 OK", ""),
       "bad response body: unexpected end of JSON input"},
      {Answer(200, "200 OK", "{\"results\":[{\"matchId\":\"a\""),
       "bad response body: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    shared_.answers.push_back(c.answer);
    std::vector<Match> batch = {M("a")};
    auto r = client_->UploadBatch(batch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
  // Wrong types at three depths (the results, a status, the whole body), then text after a
  // complete document.
  for (const char* body : {"{\"results\":{}}", "{\"results\":[{\"status\":5}]}",
                           "[]", "{\"results\":[]} x"}) {
    shared_.answers.push_back(Answer(200, "200 OK", body));
    std::vector<Match> batch = {M("a")};
    auto r = client_->UploadBatch(batch);
    ASSERT_FALSE(r.has_value()) << body;
    // Finding the prefix at position 0 means "starts with"; the decoder's own wording after it is
    // left open.
    EXPECT_EQ(r.error().message().rfind("bad response body: ", 0), 0u) << body;
  }
}

// With no answer queued the transport says just "connection refused". UploadBatch passes the error
// on unchanged, so the method and the URL in front of it come from the HTTP client.
TEST_F(UploadTest, TransportFailureNamesPostAndUrlButNeverTheKey) {
  std::vector<Match> batch = {M("a")};
  auto r = client_->UploadBatch(batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Post \"http://127.0.0.1:9/base/v1/matches\": connection refused");
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
}

// Of 450 matches one is known beforehand, which leaves 449 to send: batches of 200, 200 and 49.
TEST_F(UploadTest, BatchesOf200SavedAfterEach) {
  std::vector<Match> matches;
  for (int i = 0; i < 450; ++i) matches.push_back(M(Id(i)));
  State state = NewState();
  state.MarkUploaded("m0");  // already delivered: not sent again
  // Each answer is computed from its request, so answer lazily.
  struct Auto : http::Transport {
    FakeTransport::Shared* s;
    std::vector<size_t> saved_sizes;
    State* state;
    Result<http::Response> RoundTrip(const http::Request& req,
                                     const std::string&,
                                     std::chrono::steady_clock::time_point,
                                     size_t) override {
      s->requests.push_back(req);
      return Answer(200, "200 OK", AcceptAll(req));
    }
  };
  auto t = std::make_unique<Auto>();
  // Set before the transport is moved into the client, after which the test has no handle on it.
  t->s = &shared_;
  Client client(cfg_, std::make_unique<HttpClient>(
                          std::move(t), std::chrono::seconds(30),
                          [](const std::string&) { return std::nullopt; }));
  auto n = client.UploadNew(matches, &state);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 449);
  ASSERT_EQ(shared_.requests.size(), 3u);
  auto count = [](const std::string& body) {
    size_t c = 0, pos = 0;
    while ((pos = body.find("\"matchId\"", pos)) != std::string::npos) {
      ++c;
      // Moves past the hit just counted; without this the search would find the same place
      // forever.
      ++pos;
    }
    return c;
  };
  EXPECT_EQ(count(shared_.requests[0].body), 200u);
  EXPECT_EQ(count(shared_.requests[1].body), 200u);
  EXPECT_EQ(count(shared_.requests[2].body), 49u);
  EXPECT_EQ(shared_.requests[0].body.find("\"m0\""), std::string::npos);

  auto loaded = sys::ReadFile(state.path());
  ASSERT_TRUE(loaded.has_value());
  UploadedMap saved;
  ASSERT_TRUE(DecodeState(*loaded, &saved).has_value());
  // The file holds the whole state: the 449 confirmed now and "m0", which was marked by hand.
  EXPECT_EQ(saved.size(), 450u);

  // Everything known now: no request, no save.
  size_t before = shared_.requests.size();
  auto again = client.UploadNew(matches, &state);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(shared_.requests.size(), before);
}

// Field names are matched whatever their case ("MATCHID"), but status values are not: "Accepted"
// leaves "d" unmarked. The rejected "c" and "e" are marked without being counted.
TEST_F(UploadTest, StatusesAreActedOnExactly) {
  shared_.answers.push_back(Answer(
      200, "200 OK",
      "{\"results\":[{\"matchId\":\"a\",\"status\":\"accepted\"},"
      "{\"MATCHID\":\"b\",\"Status\":\"duplicate\"},"
      "{\"matchId\":\"c\",\"status\":\"rejected\",\"reason\":\"too old\"},"
      "{\"matchId\":\"d\",\"status\":\"Accepted\"},"
      "{\"matchId\":\"e\",\"status\":\"rejected\"},"
      "{\"matchId\":\"z\",\"status\":\"accepted\",\"extra\":[1]}]}"));
  State state = NewState();
  std::vector<Match> ms = {M("a"), M("b"), M("c"), M("d"), M("e")};
  auto n = client_->UploadNew(ms, &state);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 3);  // a, b and z (trusted by its ID alone)
  EXPECT_TRUE(state.IsUploaded("a"));
  EXPECT_TRUE(state.IsUploaded("b"));
  EXPECT_TRUE(state.IsUploaded("c"));
  EXPECT_FALSE(state.IsUploaded("d"));
  EXPECT_TRUE(state.IsUploaded("e"));
  EXPECT_TRUE(state.IsUploaded("z"));
  // "e" came without a reason, so its line ends after the colon and space.
  EXPECT_EQ(log_, (std::vector<std::string>{"  rejected c: too old",
                                            "  rejected e: "}));
}

// The answer names no match, so "a" stays unmarked and the count is 0, yet the state file is
// written.
TEST_F(UploadTest, EmptyResultsStillSave) {
  shared_.answers.push_back(Answer(200, "200 OK", "{}"));
  State state = NewState();
  std::vector<Match> ms = {M("a")};
  auto n = client_->UploadNew(ms, &state);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);
  auto saved = sys::ReadFile(state.path());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, "{\n  \"uploaded\": {}\n}");
}

// 250 matches make batches of 200 and 50. The second one fails, so the call returns its error and
// not the count of 200, but the file keeps the first batch's marks.
TEST_F(UploadTest, SecondBatchFailureKeepsFirstBatchSaved) {
  std::vector<Match> ms;
  for (int i = 0; i < 250; ++i) ms.push_back(M(Id(i)));
  std::string first = "{\"results\":[";
  for (int i = 0; i < 200; ++i) {
    first += std::string(i ? "," : "") + "{\"matchId\":\"m" +
             std::to_string(i) + "\",\"status\":\"accepted\"}";
  }
  shared_.answers.push_back(Answer(200, "200 OK", first + "]}"));
  shared_.answers.push_back(Answer(502, "502 Bad Gateway", "down"));
  State state = NewState();
  auto n = client_->UploadNew(ms, &state);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "server returned 502 Bad Gateway: down");
  auto saved = sys::ReadFile(state.path());
  ASSERT_TRUE(saved.has_value());
  UploadedMap map;
  ASSERT_TRUE(DecodeState(*saved, &map).has_value());
  EXPECT_EQ(map.size(), 200u);
}

TEST_F(UploadTest, SaveFailureIsWrapped) {
  // The upload itself succeeds, so that the save is the step that fails.
  shared_.answers.push_back(Answer(200, "200 OK", "{}"));
  // The state's folder cannot be made: a file stands in its way.
  dir_.Write("blocker", "x");
  State state(dir_.Native("blocker/state.json"));
  std::vector<Match> ms = {M("a")};
  auto n = client_->UploadNew(ms, &state);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message().rfind("saving state: ", 0), 0u)
      << n.error().message();
}

// NaN has no JSON form, so encoding the body fails; the empty request list shows that the
// transport was not reached.
TEST_F(UploadTest, NanIsRefusedBeforeSending) {
  auto m = std::make_shared<const ValueMap>(
      ValueMap{{"matchId", Value::String("a")},
               {"v", Value::Float(std::numeric_limits<double>::quiet_NaN())}});
  std::vector<Match> batch = {Match{"a", m}};
  auto r = client_->UploadBatch(batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(shared_.requests.empty());
}

TEST(TruncateTest, CountsBytes) {
  EXPECT_EQ(truncate("abc", 3), "abc");
  EXPECT_EQ(truncate("abcd", 3), "abc...");
  // Each accented letter is two bytes long, so a cut at 3 keeps the first letter and half of the
  // second.
  EXPECT_EQ(truncate("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3...");
  EXPECT_EQ(truncate("", 0), "");
}

}  // namespace
}  // namespace fraymark

// The sync pass over generated files against the same pass with every file
// read by the interpreter. Each case is two accounts' files of generated
// plain data and a state that holds a random part of their matches: both
// passes must log the same lines (the count lines, the "new:" lines, the
// warnings) and send the same requests, although the direct reader builds
// only the matches the state does not hold.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "net/http.h"
#include "net/httpclient.h"
#include "platform/sys.h"
#include "reader/reader.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "sync/upload.h"
#include "testing/partsfile.h"
#include "testing/plaindata_gen.h"
#include "testing/testutil.h"
#include "text/json.h"

namespace fraymark {
namespace {

using testing::GamePartsFile;
using testing::PlainDataFile;
using testing::Rng;
using testing::TempDir;

// Accepts every match of each request, and keeps the requests' bodies.
class AcceptingTransport : public http::Transport {
 public:
  explicit AcceptingTransport(std::vector<std::string>* bodies)
      : bodies_(bodies) {}

  Result<http::Response> RoundTrip(const http::Request& req, const std::string&,
                                   std::chrono::steady_clock::time_point,
                                   size_t) override {
    bodies_->push_back(req.body);
    auto doc = ParseJson(req.body);
    if (!doc) return Fail("bad request: " + doc.error().message());
    std::string body = "{\"results\":[";
    bool first = true;
    for (const auto& [key, value] : doc->members) {
      if (key != "matches") continue;
      for (const JsonNode& m : value.items) {
        for (const auto& [k, v] : m.members) {
          if (k != "matchId") continue;
          body += first ? "{\"matchId\":" : ",{\"matchId\":";
          first = false;
          AppendJsonString(v.text, &body);
          body += ",\"status\":\"accepted\"}";
        }
      }
    }
    http::Response r;
    r.status = 200;
    r.status_text = "200 OK";
    r.body = body + "]}";
    return r;
  }

 private:
  std::vector<std::string>* bodies_;
};

// Generated files of each reader per run when FRAYMARK_DIFF_CASES is not
// set (it sets the reader's own differential tests' count, a tenth of it
// here: a pass costs more than a read).
int CaseCount() {
  if (auto text = sys::GetEnv("FRAYMARK_DIFF_CASES"); text && !text->empty()) {
    return std::max(1, std::stoi(*text) / 10);
  }
  return 800;
}

struct PassOutcome {
  std::vector<std::string> log;
  std::vector<std::string> bodies;
};

class SyncDiffTest : public ::testing::Test {
 protected:
  SyncDiffTest() {
    where_.state_dir = dir_.Native("state");
    old_sink_ = SetLogSink([this](const std::string& l) { log_.push_back(l); });
  }
  ~SyncDiffTest() override { SetLogSink(old_sink_); }

  // One pass over `files` from the state text `state`.
  PassOutcome Pass(const std::vector<std::string>& files,
                   const std::string& state, ReaderChoice reader,
                   const ReaderLimits& limits = ReaderLimits()) {
    dir_.Write("state/state.json", state);
    PassOutcome out;
    Config config;
    config.api_url = "https://upload.invalid/";  // the transport answers
    Client client(config, std::make_unique<HttpClient>(
                              std::make_unique<AcceptingTransport>(&out.bodies),
                              std::chrono::seconds(30),
                              [](const std::string&) { return std::nullopt; }));
    log_.clear();
    {
      MutexLock lock(syncMu);
      if (auto st = runSync(&client, where_, files, reader, limits); !st) {
        log_.push_back("failed: " + st.error().message());
      }
    }
    out.log = log_;
    return out;
  }

  TempDir dir_;
  Locations where_;
  std::vector<std::string> log_;
  LogSink old_sink_;
};

TEST_F(SyncDiffTest, PassAgreesWithTheInterpretersReading) {
  const int cases = CaseCount();
  int failures = 0;
  int with_known = 0, with_new = 0, with_requests = 0;
  for (int i = 0; i < cases && failures < 3; ++i) {
    Rng rng(0x53594e43000000 + static_cast<uint64_t>(i));
    std::vector<std::string> files;
    State state(where_.StateFile().value());
    for (const char* account : {"ONE", "TWO"}) {
      const std::string path =
          dir_.Write(std::string("game/_retail_/WTF/Account/") + account +
                         "/SavedVariables/Fraymark.lua",
                     PlainDataFile(rng.Next()));
      files.push_back(path);
      // The state holds each match of the interpreter's reading with a
      // chance of one in two.
      auto db = ParseSavedVariablesWithLua(path, ReaderLimits());
      if (!db) continue;
      for (const Match& m : ExtractMatches(*db)) {
        if (rng.Percent(50)) {
          state.MarkUploadedAt(m.id, kZeroStateTime);
          ++with_known;
        } else {
          ++with_new;
        }
      }
    }
    const std::string state_text = state.Encode();
    const PassOutcome direct = Pass(files, state_text, ReaderChoice::kAny);
    const PassOutcome lua = Pass(files, state_text, ReaderChoice::kLua);
    if (!direct.bodies.empty()) ++with_requests;
    if (direct.log != lua.log || direct.bodies != lua.bodies) {
      ++failures;
      std::string text = "case " + std::to_string(i) +
                         "\nstate: " + state_text +
                         "\nthe direct reader's pass:\n";
      for (const auto& l : direct.log) text += "  " + l + "\n";
      text += "the interpreter's:\n";
      for (const auto& l : lua.log) text += "  " + l + "\n";
      text += "requests: " + std::to_string(direct.bodies.size()) + " and " +
              std::to_string(lua.bodies.size()) + "\n";
      ADD_FAILURE() << text;
    }
  }
  std::printf(
      "[          ] %d passes over two files: %d matches known, %d new; %d "
      "sent requests\n",
      cases, with_known, with_new, with_requests);
  if (cases >= 100) {
    EXPECT_GT(with_known, cases / 2);
    EXPECT_GT(with_new, cases / 2);
    EXPECT_GT(with_requests, cases / 4);
  }
}

// A file as large as a player's after months of play, which a pass reads
// in parts on several threads: the new matches are logged and sent in the
// file's order, as the interpreter's reading gives them.
TEST_F(SyncDiffTest, LargeFileReadInPartsAgrees) {
  Rng rng(0x504152545300);
  std::string lua = "FraymarkDB = {\n\t[\"matches\"] = {\n";
  State state(where_.StateFile().value());
  std::string cipher;
  for (int i = 0; lua.size() < (size_t{6} << 20); ++i) {
    const std::string id = "M-" + std::to_string(i);
    cipher.resize(3000 + rng.Below(2000));
    for (char& c : cipher) c = static_cast<char>('A' + rng.Below(26));
    lua += "\t\t{\n\t\t\t[\"matchId\"] = \"" + id +
           "\",\n\t\t\t[\"schemaVersion\"] = 3,\n\t\t\t[\"ciphertext\"] = \"" +
           cipher + "\",\n\t\t}, -- [" + std::to_string(i + 1) + "]\n";
    if (!rng.Percent(3)) state.MarkUploadedAt(id, kZeroStateTime);
  }
  lua += "\t},\n}\n";
  const std::vector<std::string> files = {dir_.Write(
      "game/_retail_/WTF/Account/ONE/SavedVariables/Fraymark.lua", lua)};
  const std::string state_text = state.Encode();
  const PassOutcome direct = Pass(files, state_text, ReaderChoice::kAny);
  const PassOutcome interpreted = Pass(files, state_text, ReaderChoice::kLua);
  EXPECT_GT(direct.log.size(), 20u);
  EXPECT_TRUE(direct.log == interpreted.log);
  EXPECT_TRUE(direct.bodies == interpreted.bodies);
  EXPECT_FALSE(direct.bodies.empty());
}

// Passes over files laid out as the game writes them, with the cases that
// are hard for the parts at the boundaries of their stretches: read in
// parts, a pass logs the same lines and sends the same requests as a pass
// that reads each file on one thread.
TEST_F(SyncDiffTest, PassInPartsAgreesWithOneThread) {
  const int cases = CaseCount() / 4;
  int failures = 0, with_requests = 0;
  for (int i = 0; i < cases && failures < 3; ++i) {
    Rng rng(0x5041535300000000 + static_cast<uint64_t>(i));
    const unsigned threads = 2 + static_cast<unsigned>(rng.Below(7));
    std::vector<std::string> files;
    State state(where_.StateFile().value());
    for (const char* account : {"ONE", "TWO"}) {
      const auto file =
          GamePartsFile(rng.Next(), threads, 8000 + rng.Below(30000));
      files.push_back(dir_.Write(std::string("game/_retail_/WTF/Account/") +
                                     account + "/SavedVariables/Fraymark.lua",
                                 file.lua));
      for (const std::string& id : file.ids) {
        if (rng.Percent(60)) state.MarkUploadedAt(id, kZeroStateTime);
      }
    }
    ReaderLimits one;
    one.reading.threads = 1;
    ReaderLimits parts;
    parts.reading.split_bytes = 0;
    parts.reading.part_bytes = 1;
    parts.reading.threads = threads;
    parts.reading.piece_bytes = rng.Percent(50) ? 0 : 128;
    const std::string state_text = state.Encode();
    const PassOutcome in_parts =
        Pass(files, state_text, ReaderChoice::kAny, parts);
    const PassOutcome on_one = Pass(files, state_text, ReaderChoice::kAny, one);
    if (!in_parts.bodies.empty()) ++with_requests;
    if (in_parts.log != on_one.log || in_parts.bodies != on_one.bodies) {
      ++failures;
      std::string text = "case " + std::to_string(i) + "\nin parts:\n";
      for (const auto& l : in_parts.log) text += "  " + l + "\n";
      text += "on one thread:\n";
      for (const auto& l : on_one.log) text += "  " + l + "\n";
      ADD_FAILURE() << text;
    }
  }
  std::printf(
      "[          ] %d passes over two files in parts; %d sent requests\n",
      cases, with_requests);
  if (cases >= 20) {
    EXPECT_GT(with_requests, cases / 2);
  }
}

}  // namespace
}  // namespace fraymark

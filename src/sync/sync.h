// The sync pass. doSync is the one entry point of a pass: it holds syncMu
// for the whole pass, so passes from any thread run one after another, and
// it logs a failed pass instead of returning it.
#ifndef FRAYMARK_SYNC_SYNC_H_
#define FRAYMARK_SYNC_SYNC_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "discovery/locations.h"
#include "reader/match.h"
#include "reader/reader.h"
#include "sync/state.h"
#include "sync/upload.h"
#include "text/value.h"

namespace fraymark {

// What -once, -watch and the window log at start when api_url is set but
// api_key is not.
inline constexpr char kNoApiKeyNote[] =
    "note: no api_key configured \xe2\x80\x94 uploading without "
    "authentication";

// Held by doSync for the whole of each pass. In the clang build, a call of
// a function that needs it without holding it does not compile.
extern Mutex syncMu;

// The matches of one file that the state does not hold yet, as a pass
// reads it: only these are built; the others are counted as the file is
// read. Its parts look IDs up in the same state, which nothing changes
// while the file is read. Used as a MatchSink is.
class FreshMatches : public MatchSink {
 public:
  explicit FreshMatches(const State& state) : state_(state) {}

  bool Wants(std::string_view id) override;
  void Take(Match m) override { fresh_.push_back(std::move(m)); }
  void Forget() override { fresh_.clear(); }
  bool Forks() const override { return true; }
  std::unique_ptr<MatchSink> Fork() override;
  void Join(std::unique_ptr<MatchSink> part) override;

  // What it has taken, in the file's order.
  const std::vector<Match>& fresh() const { return fresh_; }

 private:
  const State& state_;
  std::vector<Match> fresh_;
};

// Runs one pass under syncMu and under the lock file that the passes of
// every copy share (`where.SyncLock()`); `client` may be null (nothing is
// uploaded).
void doSync(Client* client, const Locations& where,
            const std::vector<std::string>& files) EXCLUDES(syncMu);

// One pass over `files` with `client` (null: nothing is uploaded), as a
// function that holds copies of all it uses, to run on any thread: the
// first pass of -once, -watch and the window, and the pass of each
// watcher's timer and of each click on "Sync now".
std::function<void()> PassOver(std::shared_ptr<Client> client, Locations where,
                               std::vector<std::string> files);

// The pass itself: reads every file, logs what it holds, uploads the new
// matches. Only the new matches of a file are built; the ones the state
// holds are counted as the file is read. `reader` is for tests, which
// compare the pass with every file read by the interpreter, and `limits`,
// with which they read small files in parts. Called with syncMu held.
Status runSync(Client* client, const Locations& where,
               const std::vector<std::string>& files,
               ReaderChoice reader = ReaderChoice::kAny,
               const ReaderLimits& limits = ReaderLimits()) REQUIRES(syncMu);

// The byte length of the string entry `key` of the match, or -1.
long long mlen(const Match& m, const std::string& key);

// The default text form of a value in log lines ("<nil>" for none).
std::string FormatValueV(const Value* v);

}  // namespace fraymark

#endif  // FRAYMARK_SYNC_SYNC_H_

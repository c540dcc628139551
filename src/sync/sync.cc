#include "sync/sync.h"

#include <chrono>
#include <cinttypes>
#include <iterator>
#include <memory>
#include <optional>

#include "discovery/config.h"
#include "log/log.h"
#include "platform/sys.h"
#include "sync/state.h"
#include "text/numfmt.h"
#include "text/path.h"
#include "text/quote.h"

namespace fraymark {

Mutex syncMu;

std::string FormatValueV(const Value* v) {
  if (v == nullptr) return "<nil>";
  switch (v->kind()) {
    case Value::Kind::kNull:
      return "<nil>";
    case Value::Kind::kBool:
      return v->as_bool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(v->as_int());
    case Value::Kind::kFloat:
      return FormatFloatV(v->as_float());
    case Value::Kind::kString:
      return std::string(v->as_string());
    case Value::Kind::kList: {
      std::string out = "[";
      for (const auto& item : v->as_list()) {
        if (out.size() > 1) out += ' ';
        out += FormatValueV(&item);
      }
      return out + "]";
    }
    case Value::Kind::kMap: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : v->as_map()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        out += FormatValueV(&item);
      }
      return out + "]";
    }
  }
  return "<nil>";
}

long long mlen(const Match& m, const std::string& key) {
  auto it = m.raw->find(key);
  if (it == m.raw->end() || it->second.kind() != Value::Kind::kString) {
    return -1;
  }
  return static_cast<long long>(it->second.as_string().size());
}

bool FreshMatches::Wants(std::string_view id) { return !state_.IsUploaded(id); }

std::unique_ptr<MatchSink> FreshMatches::Fork() {
  state_.PrepareLookups();
  return std::make_unique<FreshMatches>(state_);
}

void FreshMatches::Join(std::unique_ptr<MatchSink> part) {
  auto& from = static_cast<FreshMatches&>(*part).fresh_;
  fresh_.insert(fresh_.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
}

std::function<void()> PassOver(std::shared_ptr<Client> client, Locations where,
                               std::vector<std::string> files) {
  return [client = std::move(client), where = std::move(where),
          files = std::move(files)] { doSync(client.get(), where, files); };
}

Status runSync(Client* client, const Locations& where,
               const std::vector<std::string>& files, ReaderChoice reader,
               const ReaderLimits& limits) {
  auto state = LoadState(where);
  if (!state) return Fail(state.error());
  for (const auto& path : files) {
    FreshMatches sink(*state);
    auto count = ReadMatches(path, &sink, limits, reader);
    if (!count) {
      logf("warning: %s", EscapeControls(count.error().message()).c_str());
      continue;
    }
    const std::vector<Match>& fresh = sink.fresh();
    logf("%s: %zu match(es) in file \xe2\x80\x94 %zu already uploaded, %zu new",
         EscapeControls(accountName(path)).c_str(), *count,
         *count - fresh.size(), fresh.size());
    for (const Match& m : fresh) {
      auto it = m.raw->find("schemaVersion");
      const Value* schema = it == m.raw->end() ? nullptr : &it->second;
      logf("  new: [%s] schemaVersion=%s, %lld bytes ciphertext",
           EscapeControls(m.id).c_str(),
           EscapeControls(FormatValueV(schema)).c_str(), mlen(m, "ciphertext"));
    }
    if (fresh.empty()) continue;
    if (client == nullptr) {
      logf("  no api_url configured \xe2\x80\x94 matches NOT uploaded");
      continue;
    }
    // The matches already delivered were never built: the client is given
    // the new ones, which it sorts out again by the state.
    auto confirmed = client->UploadNew(fresh, &*state);
    if (!confirmed) return Fail(confirmed.error());
    logf("  uploaded %d match(es)", *confirmed);
  }
  return {};
}

namespace {

// How long a pass waits for another process's pass before it says so.
constexpr std::chrono::seconds kLockPatience{3};

// Takes the lock that the passes of every copy of the program share: the
// file "sync.lock" beside the state. The window and the start-at-login
// -watch often run at once; taking turns, each pass loads what the other
// saved and sends only what is still new. Without a state folder there is
// nothing to share, and no lock: the pass then fails on the state itself.
Result<std::optional<sys::FileLock>> LockPasses(const Locations& where) {
  auto lock_file = where.SyncLock();
  if (!lock_file) return std::optional<sys::FileLock>();
  if (auto made = sys::MakeDirs(*where.state_dir); !made) {
    return Fail(Error::Wrap("locking state", made.error()));
  }
  auto lock = sys::FileLock::Acquire(*lock_file, kLockPatience, [] {
    logf("waiting: another copy of the uploader is syncing");
  });
  if (!lock) return Fail(Error::Wrap("locking state", lock.error()));
  return std::optional<sys::FileLock>(std::move(*lock));
}

}  // namespace

void doSync(Client* client, const Locations& where,
            const std::vector<std::string>& files) {
  MutexLock lock(syncMu);
  auto shared = LockPasses(where);
  if (!shared) {
    logf("sync failed (will retry on next change): %s",
         EscapeControls(shared.error().message()).c_str());
    return;
  }
  if (auto st = runSync(client, where, files); !st) {
    logf("sync failed (will retry on next change): %s",
         EscapeControls(st.error().message()).c_str());
  }
  // A pass of a large file leaves tens of MB free in the heap; between
  // passes the watcher and the window idle, so it goes back to the system.
  sys::ReleaseFreeMemory();
}

}  // namespace fraymark

// The upload state store: the match IDs that the upload service has
// answered for, each with the time it was recorded, kept in state.json in
// the user's configuration folder. A State is loaded afresh by each sync
// pass and used only by that pass's thread (passes run one at a time under
// the pass lock); it has no lock of its own. The free functions may be
// called from any thread.
#ifndef FRAYMARK_SYNC_STATE_H_
#define FRAYMARK_SYNC_STATE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "discovery/locations.h"

namespace fraymark {

// A point in time together with the zone offset it is written with.
struct StateTime {
  int64_t unix_seconds = 0;    // the instant, in seconds since 1970 UTC
  int32_t nanos = 0;           // 0 to 999999999
  int32_t offset_minutes = 0;  // east of UTC; 0 is written as "Z"

  friend bool operator==(const StateTime&, const StateTime&) = default;
};

// What a JSON null in place of a time stands for: 0001-01-01T00:00:00Z.
inline constexpr StateTime kZeroStateTime{-62135596800, 0, 0};

// The current wall-clock time in UTC, at the system clock's resolution.
StateTime NowUtc();

// RFC 3339 text: 2025-03-14T18:02:11.1234567Z; the fraction only when it is
// not zero, without trailing zeros; the offset as "Z" or "+hh:mm"/"-hh:mm".
std::string FormatRfc3339(const StateTime& t);

// Reads the strict RFC 3339 form: a four-digit year, month, day, "T",
// hours, minutes and seconds of two digits each in their ranges, an
// optional fraction of 1 to 9 digits after ".", and "Z" or "+hh:mm" /
// "-hh:mm". Errors read "parsing time \"...\": ...".
Result<StateTime> ParseRfc3339(std::string_view text);

using UploadedMap = std::map<std::string, StateTime, std::less<>>;

class State {
 public:
  // An empty state that is saved to `path`.
  explicit State(std::string path) : path_(std::move(path)) {}

  // True exactly when `id` (compared byte for byte) has been recorded.
  // Several threads may call it at once after PrepareLookups, as long as
  // nothing changes the state meanwhile.
  bool IsUploaded(std::string_view id) const;

  // Builds the index that IsUploaded looks IDs up in, which it otherwise
  // builds at its first call.
  void PrepareLookups() const;

  // Records `id` with the current UTC time, replacing an earlier time.
  void MarkUploaded(const std::string& id);

  // Records `id` with the time `t`, replacing an earlier time.
  void MarkUploadedAt(const std::string& id, const StateTime& t);

  // Writes the whole state to path(): creates the folder, writes
  // path() + ".tmp" and flushes it, then renames it over path(). Returns
  // the first failing step's error unchanged.
  Status Save() const;

  // The file's text: indented by two spaces, no final line break.
  std::string Encode() const;

  const std::string& path() const { return path_; }
  size_t size() const { return uploaded_.size(); }
  const UploadedMap& uploaded() const { return uploaded_; }
  UploadedMap* mutable_uploaded() {
    index_ = IdIndex();
    return &uploaded_;
  }

 private:
  // The IDs hashed, built at the first question: a pass asks once for each
  // match of every file, and the sorted map (the file's order) answers
  // with a chain of comparisons of long IDs. The views point into the map's
  // keys, which stay where they are when the map moves; a copy of the
  // state builds its own.
  struct IdIndex {
    IdIndex() = default;
    IdIndex(const IdIndex&) {}
    IdIndex& operator=(const IdIndex&) {
      ids.clear();
      built = false;
      return *this;
    }
    IdIndex(IdIndex&&) = default;
    IdIndex& operator=(IdIndex&&) = default;
    std::unordered_set<std::string_view> ids;
    bool built = false;
  };

  std::string path_;
  UploadedMap uploaded_;
  mutable IdIndex index_;
};

// Fills `uploaded` from the text of a state file. A null document, an
// object without "uploaded" (matched without regard to letter case) and an
// "uploaded" that is null leave it empty; later members win. On an error
// `uploaded` holds what was decoded before it.
Status DecodeState(std::string_view text, UploadedMap* uploaded);

// The same, always through the general JSON reader. DecodeState reads the
// form the program writes without it; tests compare the two.
Status DecodeStateWithJsonReader(std::string_view text, UploadedMap* uploaded);

// Loads the state from `where.StateFile()`: a missing file gives an empty
// state; a file that cannot be read gives "reading state <path>: <cause>"; a
// file that cannot be decoded logs "warning: state file corrupt, starting
// fresh: <cause>" and gives an empty state.
Result<State> LoadState(const Locations& where);

}  // namespace fraymark

#endif  // FRAYMARK_SYNC_STATE_H_

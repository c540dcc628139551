/*
 * Walks the raw buffers that the system's change notifications fill and turns their records into
 * notifier items, each a path with kOp flags or an error. Both decoders keep a position in the
 * buffer, check that a record's header and name fit in what is left before reading them, and stop
 * at the first record that does not fit, keeping the items decoded so far. The inotify decoder
 * steps by name length, the Windows one by the offset stored in the record. Path styles are fixed
 * per decoder instead of native, so results are the same on every build.
 */
#include "watch/notifyrec.h"

#include <cstring>

#include "base/utf8.h"
#include "text/path.h"
#include "text/quote.h"

namespace fraymark {
namespace {

// Copies the bytes because a char buffer promises no alignment for a direct 32-bit read.
uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A name reported by the kernel is NUL-padded to its record's length.
std::string_view TrimNul(std::string_view name) {
  const size_t end = name.find('\0');
  return end == std::string_view::npos ? name : name.substr(0, end);
}

// UTF-16 code units in host order to UTF-8; unpaired surrogates become
// U+FFFD.
std::string Utf16ToUtf8(const char* p, size_t units) {
  std::string out;
  // A lower bound: each unit gives at least one UTF-8 byte, and a surrogate pair gives four for
  // its two units.
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    char32_t r = u;
    // The pair D83D DE00 becomes U+1F600 and uses up both units. If no low surrogate follows, only
    // the high one is replaced and the next unit is decoded by itself.
    if (IsHighSurrogate(u) && i + 1 < units) {
      uint16_t low;
      std::memcpy(&low, p + 2 * (i + 1), 2);
      if (IsLowSurrogate(low)) {
        r = CombineSurrogates(u, low);
        ++i;
      } else {
        r = kRuneError;
      }
    } else if (IsSurrogate(u)) {
      r = kRuneError;
    }
    AppendRune(r, &out);
  }
  return out;
}

}  // namespace

uint32_t InotifyWatchMask() {
  using namespace inotify_bits;
  // kOnlyDir is a condition on adding the watch, not an event. Overflow, unmount and ignored
  // records arrive without being asked for.
  return kCreate | kMovedTo | kModify | kDelete | kMovedFrom | kAttrib |
         kDeleteSelf | kMoveSelf | kOnlyDir;
}

InotifyDecoded DecodeInotifyRecords(
    std::string_view buf,
    const std::function<const std::string*(int wd)>& folder_of) {
  using namespace inotify_bits;
  constexpr size_t kHeader = 16;  // wd, mask, cookie, len
  InotifyDecoded out;
  size_t pos = 0;
  while (buf.size() - pos >= kHeader) {
    const char* rec = buf.data() + pos;
    const int wd = static_cast<int>(Load32(rec));
    const uint32_t mask = Load32(rec + 4);
    const uint32_t len = Load32(rec + 12);
    if (len > buf.size() - pos - kHeader) break;
    const std::string_view name = TrimNul(std::string_view(rec + kHeader, len));
    // Moves on before any branch below, so that every continue reaches the next record.
    pos += kHeader + len;

    // Must come before the folder lookup: an overflow record carries descriptor -1, which belongs
    // to no folder.
    if (mask & kQueueOverflow) {
      out.items.push_back(NotifierItem::Failure(LostChangesError("")));
      continue;
    }
    const std::string* folder = folder_of(wd);
    if (folder == nullptr) continue;
    if (mask & kIgnored) {
      // The kernel dropped the watch: the folder is gone, or its file
      // system was unmounted. Nothing more will come from it.
      out.items.push_back(NotifierItem::Failure(
          Error("no longer watching " + *folder +
                ": the folder was removed or unmounted")));
      out.ended_watches.push_back(wd);
      continue;
    }
    // The cookie is not read, so the two halves of a rename stay separate items: a rename of the
    // old path and a create of the new one.
    uint32_t ops = 0;
    if (mask & (kCreate | kMovedTo)) ops |= kOpCreate;
    if (mask & kModify) ops |= kOpWrite;
    if (mask & (kDelete | kDeleteSelf)) ops |= kOpRemove;
    if (mask & (kMovedFrom | kMoveSelf)) ops |= kOpRename;
    if (mask & kAttrib) ops |= kOpChmod;
    if (ops == 0) continue;  // kUnmount: the kIgnored that follows says it
    std::string path = name.empty() ? *folder
                                    : JoinPath({*folder, std::string(name)},
                                               PathStyle::kPosix);
    out.items.push_back(NotifierItem::Event(std::move(path), ops));
  }
  return out;
}

uint32_t DirChangeFilter() {
  using namespace dirchange_bits;
  return kNotifyFileName | kNotifyDirName | kNotifyLastWrite;
}

std::vector<NotifierItem> DecodeDirChangeRecords(std::string_view buf,
                                                 const std::string& folder) {
  using namespace dirchange_bits;
  constexpr size_t kHeader = 12;  // next offset, action, name length
  std::vector<NotifierItem> out;
  size_t pos = 0;
  while (buf.size() - pos >= kHeader) {
    const char* rec = buf.data() + pos;
    const uint32_t next = Load32(rec);
    const uint32_t action = Load32(rec + 4);
    const uint32_t name_bytes = Load32(rec + 8);
    // Compares with the bytes left instead of adding to pos, so a huge length cannot wrap around.
    if (name_bytes > buf.size() - pos - kHeader) break;
    uint32_t ops = 0;
    switch (action) {
      case kActionAdded:
      case kActionRenamedNewName:
        ops = kOpCreate;
        break;
      case kActionRemoved:
        ops = kOpRemove;
        break;
      case kActionModified:
        ops = kOpWrite;
        break;
      case kActionRenamedOldName:
        ops = kOpRename;
        break;
      default:
        break;
    }
    if (ops != 0) {
      // The length is in bytes: 24 means 12 UTF-16 units.
      const std::string name = Utf16ToUtf8(rec + kHeader, name_bytes / 2);
      out.push_back(NotifierItem::Event(
          JoinPath({folder, name}, PathStyle::kWindows), ops));
    }
    // The next record starts after this one's name; one that would
    // overlap it is not the system's, and ends the decoding.
    if (next == 0 || next < kHeader + name_bytes || next > buf.size() - pos) {
      break;
    }
    // Here next is at least the header size and at most the bytes left, so the loop always
    // advances and the unsigned subtraction in its condition cannot wrap.
    pos += next;
  }
  return out;
}

long long MillisToWait(NotifierClock::time_point deadline,
                       NotifierClock::time_point now, long long cap) {
  if (deadline <= now) return 0;
  // With 1.2 ms left this gives 2.
  const long long ms =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms < cap ? ms : cap;
}

Error LostChangesError(const std::string& where) {
  // Both wordings contain "lost", which the notifier test looks for.
  return Error(where.empty()
                   ? std::string("some changes were lost: the system's "
                                 "event queue overflowed")
                   : "some changes in " + where +
                         " were lost: the system's change buffer "
                         "overflowed");
}

}  // namespace fraymark

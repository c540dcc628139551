// Turns the raw change records of the platforms' notification calls into
// notifier items: inotify's records on Linux and ReadDirectoryChangesW's
// FILE_NOTIFY_INFORMATION records on Windows. The layouts and constants are
// written out here, so that both mappings are portable code, tested on every
// build; the platform notifiers only read buffers and hand them over. Pure
// functions; any thread may call them.
#ifndef FRAYMARK_WATCH_NOTIFYREC_H_
#define FRAYMARK_WATCH_NOTIFYREC_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "watch/change.h"

namespace fraymark {

// inotify event bits (as in <sys/inotify.h>, which the Linux notifier
// checks against these).
namespace inotify_bits {
inline constexpr uint32_t kModify = 0x00000002;
inline constexpr uint32_t kAttrib = 0x00000004;
inline constexpr uint32_t kMovedFrom = 0x00000040;
inline constexpr uint32_t kMovedTo = 0x00000080;
inline constexpr uint32_t kCreate = 0x00000100;
inline constexpr uint32_t kDelete = 0x00000200;
inline constexpr uint32_t kDeleteSelf = 0x00000400;
inline constexpr uint32_t kMoveSelf = 0x00000800;
inline constexpr uint32_t kUnmount = 0x00002000;
inline constexpr uint32_t kQueueOverflow = 0x00004000;
inline constexpr uint32_t kIgnored = 0x00008000;
inline constexpr uint32_t kOnlyDir = 0x01000000;
}  // namespace inotify_bits

// The events asked of the kernel for each watched folder: creation, writes,
// deletion, both halves of a rename, attribute changes and the folder's own
// removal or move; only folders are accepted.
uint32_t InotifyWatchMask();

struct InotifyDecoded {
  std::vector<NotifierItem> items;
  // Watch descriptors that the kernel has dropped (their folder was removed
  // or its file system unmounted); the notifier forgets them.
  std::vector<int> ended_watches;
};

// Decodes a buffer read from an inotify descriptor: records of a 32-bit
// watch descriptor, mask, cookie and name length, then the name padded
// with NULs, in host byte order. `folder_of` gives the folder of a watch
// descriptor, or nullptr for one that is no longer known, whose records are
// skipped. A record for the folder itself (no name) gets the folder's path.
// A queue overflow becomes an error item; a record cut short ends decoding.
InotifyDecoded DecodeInotifyRecords(
    std::string_view buf,
    const std::function<const std::string*(int wd)>& folder_of);

// ReadDirectoryChangesW's filter and actions (as in <windows.h>, which the
// Windows notifier checks against these).
namespace dirchange_bits {
inline constexpr uint32_t kNotifyFileName = 0x00000001;
inline constexpr uint32_t kNotifyDirName = 0x00000002;
inline constexpr uint32_t kNotifyLastWrite = 0x00000010;
inline constexpr uint32_t kActionAdded = 1;
inline constexpr uint32_t kActionRemoved = 2;
inline constexpr uint32_t kActionModified = 3;
inline constexpr uint32_t kActionRenamedOldName = 4;
inline constexpr uint32_t kActionRenamedNewName = 5;
}  // namespace dirchange_bits

// The filter passed to ReadDirectoryChangesW: file-name, folder-name and
// last-write changes.
uint32_t DirChangeFilter();

// Decodes a buffer filled by ReadDirectoryChangesW for `folder`: records
// of a 32-bit offset to the next record (0 for the last), an action and the
// name's length in bytes, then the name in UTF-16 (little-endian, host
// order). A new name (created or renamed to) becomes create, a changed
// file write, a deleted name remove, the old name of a rename rename.
// Unknown actions are skipped; a record cut short or pointing outside the
// buffer ends decoding. Unpaired surrogates in a name become U+FFFD.
std::vector<NotifierItem> DecodeDirChangeRecords(std::string_view buf,
                                                 const std::string& folder);

// How long a notifier waits for `deadline` from `now`, in milliseconds:
// rounded up, so that the wait never ends before the deadline; 0 once it
// has passed; at most `cap` (the longest finite wait of the system call).
long long MillisToWait(NotifierClock::time_point deadline,
                       NotifierClock::time_point now, long long cap);

// The error reported when the system dropped changes because its queue or
// buffer overflowed; `where` names the folder, or is empty when unknown.
Error LostChangesError(const std::string& where);

}  // namespace fraymark

#endif  // FRAYMARK_WATCH_NOTIFYREC_H_

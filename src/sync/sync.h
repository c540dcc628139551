// The sync pass. doSync is the one entry point of a pass: it holds syncMu
// for the whole pass, so passes from any thread run one after another, and
// it logs a failed pass instead of returning it.
#ifndef FRAYMARK_SYNC_SYNC_H_
#define FRAYMARK_SYNC_SYNC_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "discovery/locations.h"
#include "reader/parser.h"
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

// Runs one pass under syncMu and under the lock file that the passes of
// every copy share (`where.SyncLock()`); `client` may be null (nothing is
// uploaded).
void doSync(Client* client, const Locations& where,
            const std::vector<std::string>& files) EXCLUDES(syncMu);

// The pass itself: reads every file, logs what it holds, uploads the new
// matches. Only the new matches of a file are built; the ones the state
// holds are counted as the file is read. `reader` is for tests, which
// compare the pass with every file read by the interpreter. Called with
// syncMu held.
Status runSync(Client* client, const Locations& where,
               const std::vector<std::string>& files,
               ReaderChoice reader = ReaderChoice::kAny) REQUIRES(syncMu);

// The byte length of the string entry `key` of the match, or -1.
long long mlen(const Match& m, const std::string& key);

// The default text form of a value in log lines ("<nil>" for none).
std::string FormatValueV(const Value* v);

}  // namespace fraymark

#endif  // FRAYMARK_SYNC_SYNC_H_

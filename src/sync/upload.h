// The upload client: posts matches to the upload service in batches of at
// most 200, records the service's answers in the pass's State and saves it
// after every batch. One Client is made at start-up and shared, read-only,
// by every sync pass; its calls run on the pass's thread under the pass lock.
#ifndef FRAYMARK_SYNC_UPLOAD_H_
#define FRAYMARK_SYNC_UPLOAD_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "discovery/config.h"
#include "net/httpclient.h"
#include "reader/reader.h"
#include "sync/state.h"
#include "version.h"

namespace fraymark {

inline constexpr char kUploaderVersion[] = FRAYMARK_VERSION;
inline constexpr size_t kBatchSize = 200;
inline constexpr size_t kMaxResponseBody = 1 << 20;
inline constexpr size_t kMaxQuotedErrorBody = 300;

struct MatchResult {
  std::string match_id;
  std::string status;
  std::string reason;
};

class Client {
 public:
  // Keeps its own copy of `cfg`: a pass on any thread may use the client
  // for as long as it holds it.
  Client(Config cfg, std::unique_ptr<HttpClient> http);

  // Posts one batch (1 to 200 matches) and gives the service's results.
  Result<std::vector<MatchResult>> UploadBatch(std::span<const Match> batch);

  // Sends the matches that `state` does not hold yet, in batches, recording
  // and saving the answers; gives the number accepted or duplicate.
  Result<int> UploadNew(const std::vector<Match>& matches, State* state);

 private:
  const Config cfg_;
  std::unique_ptr<HttpClient> http_;
};

// The process's client over the platform's HTTP stack, 30 s per request.
std::unique_ptr<Client> NewClient(const Config& cfg);

// The compact request body {"uploaderVersion":"0.3.0","matches":[...]}.
Result<std::string> EncodeUploadRequest(std::span<const Match> batch);

// The results of a 200 answer's body; absent or null "results" give none.
Result<std::vector<MatchResult>> DecodeUploadResponse(std::string_view body);

// `s` when it is at most `n` bytes long, else its first `n` bytes and "...".
std::string truncate(std::string_view s, size_t n);

}  // namespace fraymark

#endif  // FRAYMARK_SYNC_UPLOAD_H_

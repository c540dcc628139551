/*
 * Sends matches to the service as JSON and turns its answers into marks in the state. UploadNew
 * drops what the state already holds, cuts the rest into batches and hands each to UploadBatch,
 * which encodes it, posts it and decodes the reply. The marks made from one reply are saved before
 * the next batch goes out, and the first error ends the run. Errors go back to the caller, while
 * rejected matches are logged here.
 */
#include "sync/upload.h"

#include <utility>

#include "log/log.h"
#include "net/http.h"
#include "text/json.h"
#include "text/quote.h"

namespace fraymark {
namespace {

std::string UploadURL(const std::string& base) {
  // Trailing slashes go first, so that a base ending in "/base//" gives "/base/v1/matches" and not
  // a path with empty segments.
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/v1/matches";
}

Status DecodeResult(const JsonNode& node, MatchResult* out) {
  // A null element is no error: its three texts stay empty, and UploadNew then finds no status to
  // act on.
  if (node.kind == JsonNode::Kind::kNull) return {};
  if (node.kind != JsonNode::Kind::kObject) {
    return Fail(JsonTypeError(node.kind, "a results element"));
  }
  const JsonTextField fields[] = {{"matchId", &out->match_id},
                                  {"status", &out->status},
                                  {"reason", &out->reason}};
  return DecodeTextFields(node, fields);
}

}  // namespace

std::string truncate(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // The cut counts bytes and can split a multi-byte character; with the dots the result is n + 3
  // bytes long.
  return std::string(s.substr(0, n)) + "...";
}

Result<std::string> EncodeUploadRequest(std::span<const Match> batch) {
  std::string out = "{\"uploaderVersion\":";
  AppendJsonString(kUploaderVersion, &out);
  out += ",\"matches\":[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) out += ',';
    // The entry map is written, not the match's `id`. One value without a JSON form, such as NaN,
    // fails the whole batch.
    if (auto st = AppendJsonMap(*batch[i].raw, JsonLayout::kCompact, 0, &out);
        !st) {
      return Fail(st.error());
    }
  }
  out += "]}";
  return out;
}

Result<std::vector<MatchResult>> DecodeUploadResponse(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return Fail(doc.error());
  std::vector<MatchResult> results;
  if (doc->kind == JsonNode::Kind::kNull) return results;
  if (doc->kind != JsonNode::Kind::kObject) {
    return Fail(JsonTypeError(doc->kind, "an upload response object"));
  }
  for (const auto& [key, value] : doc->members) {
    if (!JsonKeyMatches(key, "results")) continue;
    // A later "results" member replaces an earlier one.
    results.clear();
    if (value.kind == JsonNode::Kind::kNull) continue;
    if (value.kind != JsonNode::Kind::kArray) {
      return Fail(JsonTypeError(value.kind, "field results of type array"));
    }
    results.reserve(value.items.size());
    for (const auto& item : value.items) {
      MatchResult r;
      if (auto st = DecodeResult(item, &r); !st) return Fail(st.error());
      results.push_back(std::move(r));
    }
  }
  return results;
}

Client::Client(Config cfg, std::unique_ptr<HttpClient> http)
    : cfg_(std::move(cfg)), http_(std::move(http)) {}

Result<std::vector<MatchResult>> Client::UploadBatch(
    std::span<const Match> batch) {
  auto body = EncodeUploadRequest(batch);
  if (!body) return Fail(body.error());
  http::Request req;
  req.method = "POST";
  req.url = UploadURL(cfg_.api_url);
  req.body = std::move(*body);
  req.headers.push_back({"Content-Type", "application/json"});
  if (!cfg_.api_key.empty()) {
    req.headers.push_back({"Authorization", "Bearer " + cfg_.api_key});
  }
  auto resp = http_->Do(req, kMaxResponseBody);
  if (!resp) return Fail(resp.error());
  // Other success codes, such as 201 and 204, are failures here too.
  if (resp->status != 200) {
    return Fail("server returned " + resp->status_text + ": " +
                truncate(resp->body, kMaxQuotedErrorBody));
  }
  auto results = DecodeUploadResponse(resp->body);
  if (!results) return Fail(Error::Wrap("bad response body", results.error()));
  return results;
}

Result<int> Client::UploadNew(const std::vector<Match>& matches, State* state) {
  std::vector<Match> pending;
  for (const auto& m : matches) {
    if (!state->IsUploaded(m.id)) pending.push_back(m);
  }
  int confirmed = 0;
  for (size_t start = 0; start < pending.size(); start += kBatchSize) {
    size_t n = std::min(kBatchSize, pending.size() - start);
    auto results = UploadBatch(std::span<const Match>(&pending[start], n));
    if (!results) return Fail(results.error());
    for (const auto& r : *results) {
      if (r.status == "accepted" || r.status == "duplicate") {
        state->MarkUploaded(r.match_id);
        ++confirmed;
      } else if (r.status == "rejected") {
        logf("  rejected %s: %s", EscapeControls(r.match_id).c_str(),
             EscapeControls(r.reason).c_str());
        // A rejected match is marked so that it is not sent again, but it is not counted. A status
        // outside these three leaves the match unmarked, to be sent by a later call.
        state->MarkUploaded(r.match_id);
      }
    }
    // Saved even when no mark was added. If a later batch fails, the answers to the earlier ones
    // are already on disk.
    if (auto st = state->Save(); !st) {
      return Fail(Error::Wrap("saving state", st.error()));
    }
  }
  return confirmed;
}

std::unique_ptr<Client> NewClient(const Config& cfg) {
  return std::make_unique<Client>(
      cfg, std::make_unique<HttpClient>(http::NewPlatformTransport()));
}

}  // namespace fraymark

#include "targets.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "discovery/config.h"
#include "discovery/gamerecord.h"
#include "discovery/launchers.h"
#include "flags.h"
#include "net/gzip.h"
#include "net/httpclient.h"
#include "net/httpheaders.h"
#include "platform/sys.h"
#include "reader/plaindata.h"
#include "reader/reader.h"
#include "sync/dump.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "sync/upload.h"
#include "testing/dumpdoc.h"
#include "testing/partsreading.h"
#include "testing/repr.h"
#include "text/json.h"
#include "text/path.h"
#include "watch/notifyrec.h"
#include "window/startentry.h"

namespace fraymark::fuzz {
namespace {

// Ends the process when a promised property does not hold, so that the
// fuzzer keeps the input; the replay test then fails on it as well.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz target check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// The input's pieces between `sep` bytes.
std::vector<std::string_view> Split(std::string_view data, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = data.find(sep);
    parts.push_back(data.substr(0, at));
    if (at == std::string_view::npos) break;
    data.remove_prefix(at + 1);
  }
  return parts;
}

// Every string and member name of a parsed document, without recursion
// (documents nest up to kJsonMaxDepth levels).
std::vector<const std::string*> Texts(const JsonNode& root) {
  std::vector<const std::string*> texts;
  std::vector<const JsonNode*> todo = {&root};
  while (!todo.empty()) {
    const JsonNode* n = todo.back();
    todo.pop_back();
    if (n->kind == JsonNode::Kind::kString) texts.push_back(&n->text);
    for (const JsonNode& item : n->items) todo.push_back(&item);
    for (const auto& [key, value] : n->members) {
      texts.push_back(&key);
      todo.push_back(&value);
    }
  }
  return texts;
}

}  // namespace

void Json(std::string_view data) {
  auto doc = ParseJson(data);
  if (doc) {
    // The reader's strings are valid UTF-8, so the writer's form of each
    // reads back unchanged.
    for (const std::string* text : Texts(*doc)) {
      std::string quoted;
      AppendJsonString(*text, &quoted);
      auto back = ParseJson(quoted);
      Check(
          back && back->kind == JsonNode::Kind::kString && back->text == *text,
          "a string read does not survive writing and reading again");
    }
  }

  auto cfg = DecodeConfig(data);
  Check(cfg.has_value() <= doc.has_value(),
        "config decoded from text that does not parse");

  UploadedMap uploaded;
  if (DecodeState(data, &uploaded)) {
    // What a pass saves loads back the same.
    State state("state.json");
    *state.mutable_uploaded() = uploaded;
    UploadedMap again;
    Check(DecodeState(state.Encode(), &again).has_value() && again == uploaded,
          "a decoded state does not load back as saved");
  }

  auto results = DecodeUploadResponse(data);
  Check(results.has_value() <= doc.has_value(),
        "answer decoded from text that does not parse");
}

void Flags(std::string_view data) {
  std::vector<std::string> args;
  if (!data.empty()) {
    for (std::string_view arg : Split(data, '\0')) args.emplace_back(arg);
  }
  FlagsOutcome o = ParseFlags(args);
  if (o.flags) {
    Check(o.exit_code == 0 && o.stderr_text.empty(),
          "flags parsed with an exit code or a message");
    Check(o.flags->args.size() < args.size() || args.empty(),
          "more arguments kept than given");
  } else {
    Check(o.exit_code == 0 || o.exit_code == 2, "unexpected exit code");
    const std::string usage = UsageText(args.empty() ? "" : args[0]);
    Check(o.stderr_text.ends_with(usage), "message without the usage text");
  }
}

namespace {

// Answers each request with the next scripted status and Location, then
// with 200 once the script is used up.
class ScriptedTransport final : public http::Transport {
 public:
  explicit ScriptedTransport(std::vector<std::string_view> answers)
      : answers_(std::move(answers)) {}

  Result<http::Response> RoundTrip(const http::Request& req,
                                   const std::string& proxy,
                                   std::chrono::steady_clock::time_point,
                                   size_t max_body) override {
    // What the client hands over is always a URL it can read again, sent
    // without its fragment.
    auto url = http::ParseUrl(req.url);
    Check(url.has_value(), "request URL does not parse");
    Check(url->scheme == "http" || url->scheme == "https",
          "request sent with another scheme");
    Check(!url->has_fragment, "request URL sent with its fragment");
    if (!proxy.empty()) {
      Check(http::ParseUrl(proxy).has_value(), "proxy URL does not parse");
    }
    http::Response resp;
    resp.status = 200;
    if (next_ < answers_.size()) {
      std::string_view answer = answers_[next_++];
      // "NNN rest": the status and the Location header's value.
      if (answer.size() >= 3) {
        int code = 0;
        for (char c : answer.substr(0, 3)) {
          code = code * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        }
        resp.status = code;
        answer.remove_prefix(3);
        if (!answer.empty()) answer.remove_prefix(1);
      }
      resp.headers.push_back({"Location", std::string(answer)});
      if (answer.empty()) resp.status = 200;
    }
    resp.status_text = http::StandardStatusText(resp.status);
    resp.body = std::string(std::min<size_t>(max_body, 2), 'x');
    return resp;
  }

 private:
  std::vector<std::string_view> answers_;
  size_t next_ = 0;
};

void CheckUrlForms(const http::Url& url) {
  // The written form reads back as the same URL.
  const std::string text = url.String();
  auto again = http::ParseUrl(text);
  Check(again.has_value(), "a URL's written form does not parse");
  Check(again->String() == text, "a URL's written form reads back changed");
  (void)url.Redacted();
  (void)url.WithoutFragment();
  (void)url.Hostname();
  (void)url.Port();
}

}  // namespace

namespace {

// What the header-line readers promise of every field they give.
void CheckHeaderFields(const std::vector<http::Header>& headers, size_t lines) {
  Check(headers.size() <= lines, "more header fields than lines");
  // Blanks go from both ends of a name, line-end characters from its end.
  // (A value may begin with the space that joins a folded line to an empty
  // first line.)
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto line_end = [](char c) { return c == '\r' || c == '\n'; };
  for (const http::Header& h : headers) {
    Check(!h.name.empty(), "a header field without a name");
    Check(!blank(h.name.front()) && !blank(h.name.back()) &&
              !line_end(h.name.back()),
          "a header name with blanks around it");
    Check(h.name.find(':') == std::string::npos, "a header name with a colon");
    Check(h.value.find('\n') == std::string::npos,
          "a header value across lines");
  }
}

// The whole input as the header lines of an answer: as WinHTTP's block and
// line by line as libcurl hands them over. When the block is one answer's
// headers (a status line first, no other status line, no empty line), both
// read the same fields.
void HeaderLines(std::string_view data) {
  const std::vector<http::Header> block = http::ParseHeaderBlock(data);
  http::HeaderLineReader reader;
  size_t lines = 0;
  bool one_answer = data.starts_with("HTTP/");
  for (std::string_view rest = data; !rest.empty();) {
    const size_t nl = rest.find('\n');
    const std::string_view line =
        rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(line.size());
    if (lines > 0 && (line.starts_with("HTTP/") || line == "\n" ||
                      line == "\r\n" || line == "\r")) {
      one_answer = false;
    }
    reader.Line(line);
    ++lines;
  }
  CheckHeaderFields(block, lines);
  CheckHeaderFields(reader.headers(), lines);
  if (one_answer) {
    Check(!reader.final_headers(), "headers ended without an empty line");
    bool same = block.size() == reader.headers().size();
    for (size_t i = 0; same && i < block.size(); ++i) {
      same = block[i].name == reader.headers()[i].name &&
             block[i].value == reader.headers()[i].value;
    }
    Check(same, "a block and its lines read different header fields");
  }
}

}  // namespace

// Lines: 0 the request URL; 1 a reference resolved against it; 2 a status
// line; 3 to 6 HTTP_PROXY, HTTPS_PROXY, NO_PROXY and REQUEST_METHOD;
// 7 a request header "Name: value"; from 8 on, the answers to the request
// and its redirects, "NNN Location". The whole input is also read as an
// answer's header lines.
void Http(std::string_view data) {
  HeaderLines(data);

  std::vector<std::string_view> lines = Split(data, '\n');
  lines.resize(std::max<size_t>(lines.size(), 8));

  auto base = http::ParseUrl(lines[0]);
  (void)http::RedactUrlText(lines[0]);
  if (base) CheckUrlForms(*base);
  auto ref = http::ParseUrl(lines[1]);
  if (ref) CheckUrlForms(*ref);
  if (base && ref) {
    http::Url resolved = http::ResolveReference(*base, *ref);
    (void)resolved.String();
  }

  if (auto status = http::ParseStatusLine(lines[2])) {
    Check(status->code >= 0 && status->code <= 999, "status code range");
    Check(status->text.size() >= 3 &&
              status->text.compare(0, 3, std::to_string(1000 + status->code), 1,
                                   3) == 0,
          "status text does not start with the code");
  }

  const std::string env_names[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                                   "REQUEST_METHOD"};
  http::EnvLookup env =
      [&](const std::string& name) -> std::optional<std::string> {
    for (size_t i = 0; i < 4; ++i) {
      if (name == env_names[i] && !lines[3 + i].empty()) {
        return std::string(lines[3 + i]);
      }
    }
    return std::nullopt;
  };
  http::ProxyConfig proxies = http::ProxyConfig::FromEnvironment(env);
  if (base) (void)proxies.ProxyFor(*base);
  if (ref) (void)proxies.ProxyFor(*ref);

  http::Request req;
  req.method = "POST";
  req.url = std::string(lines[0]);
  req.body = "{}";
  if (size_t colon = lines[7].find(':'); colon != std::string_view::npos) {
    req.headers.push_back({std::string(lines[7].substr(0, colon)),
                           std::string(lines[7].substr(colon + 1))});
  }
  std::vector<std::string_view> answers(lines.begin() + 8, lines.end());
  HttpClient client(std::make_unique<ScriptedTransport>(std::move(answers)),
                    std::chrono::seconds(30), env);
  (void)client.Do(req, 16);
}

void Gzip(std::string_view data) {
  // Byte 0 picks the output limit, byte 1 the size of the pieces the input
  // comes in (0: all at once).
  static constexpr size_t kLimits[] = {
      0, 1, 2, 7, 64, 100, 512, 1000, 4096, 10000, 1 << 16, 1 << 20};
  if (data.size() < 2) return;
  const size_t max_out = kLimits[static_cast<uint8_t>(data[0]) %
                                 (sizeof kLimits / sizeof kLimits[0])];
  const size_t piece = static_cast<uint8_t>(data[1]);
  std::string_view input = data.substr(2);
  size_t pos = 0;
  ByteSource source = [&](char* buf, size_t cap) -> size_t {
    size_t n = std::min(cap, input.size() - pos);
    if (piece != 0) n = std::min(n, piece);
    std::copy_n(input.data() + pos, n, buf);
    pos += n;
    return n;
  };
  std::string out = "kept";
  GunzipEnd end = Gunzip(source, max_out, out);
  Check(out.starts_with("kept"), "output before the decoded bytes changed");
  const size_t decoded = out.size() - 4;
  Check(decoded <= max_out, "decoded past the limit");
  if (end == GunzipEnd::kLimit) {
    Check(decoded == max_out, "stopped at the limit before reaching it");
  }
}

void Notify(std::string_view data) {
  if (data.empty()) return;
  const bool windows = (data[0] & 1) != 0;
  std::string_view buf = data.substr(1);
  if (windows) {
    const std::string folder = "C:\\Games\\WoW\\SavedVariables";
    std::vector<NotifierItem> items = DecodeDirChangeRecords(buf, folder);
    Check(items.size() <= buf.size() / 12, "more items than records");
    for (const NotifierItem& item : items) {
      Check(item.kind == NotifierItem::Kind::kEvent && item.event.ops != 0,
            "a record that is not a change");
    }
    return;
  }
  const std::string folders[] = {"/games/wow/SavedVariables", "/"};
  InotifyDecoded decoded =
      DecodeInotifyRecords(buf, [&](int wd) -> const std::string* {
        return wd == 1 || wd == 2 ? &folders[wd - 1] : nullptr;
      });
  Check(decoded.items.size() <= buf.size() / 16, "more items than records");
  for (int wd : decoded.ended_watches) {
    Check(wd == 1 || wd == 2, "an unknown watch ended");
  }
  for (const NotifierItem& item : decoded.items) {
    if (item.kind == NotifierItem::Kind::kEvent) {
      Check(item.event.ops != 0 && !item.event.path.empty(),
            "an event without operations or path");
    }
  }
}

namespace {

// A file of this process's own, in the temporary folder, that each input
// is written to: the reader takes a path.
const std::string& SavedVariablesFile() {
  static const std::string path = [] {
    std::random_device random;
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("fraymark-fuzz-" + std::to_string(stamp) + "-" +
                               std::to_string(random()) + ".lua");
    return CleanPath(p.string(), NativePathStyle());
  }();
  return path;
}

}  // namespace

namespace {

// Writes `data` to the input file and returns its path.
const std::string& WriteInputFile(std::string_view data) {
  const std::string& path = SavedVariablesFile();
  std::ofstream file(std::filesystem::path(path),
                     std::ios::binary | std::ios::trunc);
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
  Check(file.good(), "cannot write the input file");
  return path;
}

// Small bounds, so that every way of exceeding them is reached quickly.
ReaderLimits SmallLimits() {
  ReaderLimits limits;
  limits.instructions_base = 200'000;
  limits.instructions_per_byte = 16;
  limits.memory_base = 16 << 20;
  limits.memory_per_byte = 8;
  limits.allocated_base = 64 << 20;
  limits.allocated_per_byte = 32;
  limits.convert_base = 1 << 20;
  limits.convert_per_byte = 16;
  limits.max_depth = 60;
  limits.milliseconds_base = 500;
  limits.milliseconds_per_mib = 0;
  return limits;
}

// What holds for every outcome of a reader: an error has a text; the
// matches of a tree have IDs and maps, and their dump is one JSON array
// with an element per match.
void CheckReaderOutcome(const Result<MapPtr>& db) {
  if (!db) {
    Check(!db.error().message().empty(), "an error without a text");
    return;
  }
  std::vector<MapPtr> maps;
  for (Match& m : ExtractMatches(*db)) {
    Check(!m.id.empty() && m.raw != nullptr, "a match without ID or map");
    maps.push_back(std::move(m.raw));
  }
  auto dump = testing::EncodeDump(maps);
  if (dump) {
    auto doc = ParseJson(*dump);
    Check(doc && doc->kind == JsonNode::Kind::kArray &&
              doc->items.size() == maps.size(),
          "the dump is not an array of the matches");
  }
}

}  // namespace

void SavedVariables(std::string_view data) {
  const std::string& path = WriteInputFile(data);
  auto db = ParseSavedVariables(path, SmallLimits());
  // The dump's stream, with the same bounds, gives the tree's matches and
  // the same document, or the same error.
  DumpDocument streamed;
  auto count = ReadMatches(path, &streamed, SmallLimits());
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  CheckReaderOutcome(db);
  Check(count.has_value() == db.has_value() &&
            (db || count.error().message() == db.error().message()),
        "the stream and the tree disagree on the file's error");
  if (!db) return;
  std::vector<MapPtr> maps;
  for (Match& m : ExtractMatches(*db)) maps.push_back(std::move(m.raw));
  Check(*count == maps.size(), "the stream counts other matches");
  auto written = testing::DocumentText(streamed);
  auto want = testing::EncodeDump(maps);
  Check(written.has_value() == want.has_value() && (!want || *written == *want),
        "the stream's document is not the tree's");
}

void LuaCode(std::string_view data) {
  const std::string& path = WriteInputFile(data);
  // A shorter deadline: code that burns time does so on most inputs
  // mutated from it, and the fuzzer should spend its time elsewhere.
  ReaderLimits limits = SmallLimits();
  limits.milliseconds_base = 100;
  auto db = ParseSavedVariablesWithLua(path, limits);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  CheckReaderOutcome(db);
}

std::string OutcomeText(const Result<MapPtr>& outcome) {
  if (!outcome) return "error: " + outcome.error().message();
  if (*outcome == nullptr) return "no map";
  std::string out;
  testing::AppendReprMap(**outcome, testing::ReprForm::kExact, &out);
  return out;
}

namespace {

// Whether a stream's sink that wants some matches wants this one: about
// half of the IDs, by a hash of their bytes.
bool Picked(std::string_view id) {
  uint32_t h = 2166136261u;
  for (unsigned char c : id) h = (h ^ c) * 16777619u;
  return (h >> 7) % 2 == 0;
}

// Takes every match (`all`, built as read) or the Picked ones, as text.
// One that `forks` gives parts that reading threads fill, and counts the
// parts it joins that took a match.
class TextSink : public MatchSink {
 public:
  explicit TextSink(bool all, bool forks = false) : all_(all), forks_(forks) {}
  bool Wants(std::string_view id) override { return all_ || Picked(id); }
  bool WantsAll() const override { return all_; }
  void Take(Match m) override { taken_.push_back(MatchText(m)); }
  void Forget() override {
    taken_.clear();
    joined_ = 0;
  }
  bool Forks() const override { return forks_; }
  std::unique_ptr<MatchSink> Fork() override {
    return std::make_unique<TextSink>(all_, /*forks=*/true);
  }
  void Join(std::unique_ptr<MatchSink> part) override {
    auto& from = dynamic_cast<TextSink&>(*part);
    if (!from.taken_.empty()) ++joined_;
    taken_.insert(taken_.end(), from.taken_.begin(), from.taken_.end());
  }
  int joined() const { return joined_; }

  static std::string MatchText(const Match& m) {
    std::string out = m.id + "=";
    testing::AppendReprMap(*m.raw, testing::ReprForm::kExact, &out);
    return out;
  }
  const std::vector<std::string>& taken() const { return taken_; }

 private:
  bool all_;
  bool forks_;
  std::vector<std::string> taken_;
  int joined_ = 0;
};

std::string StreamText(const Result<size_t>& count,
                       const std::vector<std::string>& taken) {
  if (!count) return "error: " + count.error().message();
  std::string out = std::to_string(*count) + " match(es); taken:";
  for (const std::string& t : taken) out += " " + t;
  return out;
}

std::string Streamed(const std::string& path, bool all,
                     const ReaderLimits& limits) {
  TextSink sink(all);
  const Result<size_t> count = ReadMatches(path, &sink, limits);
  return StreamText(count, sink.taken());
}

// Every match (`all`) or the Picked ones, with the "matches" table read in
// as many parts as it has bytes, up to four, each on a thread of its own;
// *joined: how many parts gave matches that were taken.
std::string StreamedInParts(const std::string& path, bool all,
                            ReaderLimits limits, int* joined) {
  limits.reading.split_bytes = 0;
  limits.reading.part_bytes = 1;
  limits.reading.threads = 4;
  TextSink sink(all, /*forks=*/true);
  const Result<size_t> count = ReadMatches(path, &sink, limits);
  *joined = count ? sink.joined() : 0;
  return StreamText(count, sink.taken());
}

// What a sink would take from the interpreter's tree.
std::string FromTree(const Result<MapPtr>& db, bool all) {
  if (!db) return "error: " + db.error().message();
  std::vector<Match> matches = ExtractMatches(*db);
  std::vector<std::string> taken;
  for (const Match& m : matches) {
    if (all || Picked(m.id)) taken.push_back(TextSink::MatchText(m));
  }
  return StreamText(matches.size(), taken);
}

}  // namespace

ReaderOutcomes ReadWithEachReader(const std::string& path) {
  const ReaderLimits limits;
  ReaderOutcomes o;
  {
    // Closed again before the other readers open the file.
    Result<sys::InputFile> file = sys::InputFile::Open(path);
    if (!file) {
      o.direct = "cannot open: " + file.error().message();
    } else if (auto direct = ReadPlainData(path, &*file, limits)) {
      o.direct = OutcomeText(*direct);
    }
  }
  const Result<MapPtr> lua = ParseSavedVariablesWithLua(path, limits);
  o.lua = OutcomeText(lua);
  o.lua_all = FromTree(lua, true);
  o.lua_some = FromTree(lua, false);
  o.automatic = OutcomeText(ParseSavedVariables(path, limits));
  o.streamed_all = Streamed(path, true, limits);
  o.streamed_some = Streamed(path, false, limits);
  int joined_some = 0;
  o.streamed_parts = StreamedInParts(path, true, limits, &o.parts_joined);
  o.streamed_parts_some = StreamedInParts(path, false, limits, &joined_some);
  o.parts_joined += joined_some;
  return o;
}

bool ReadersAgree(const ReaderOutcomes& o) {
  return (!o.direct || *o.direct == o.lua) && o.automatic == o.lua &&
         o.streamed_all == o.lua_all && o.streamed_some == o.lua_some &&
         o.streamed_parts == o.lua_all && o.streamed_parts_some == o.lua_some;
}

void PlainData(std::string_view data) {
  const std::string& path = SavedVariablesFile();
  {
    std::ofstream file(std::filesystem::path(path),
                       std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    Check(file.good(), "cannot write the input file");
  }
  const ReaderOutcomes o = ReadWithEachReader(path);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  if (!ReadersAgree(o)) {
    std::fprintf(stderr,
                 "direct reader: %s\ninterpreter: %s\nParseSavedVariables: %s\n"
                 "streamed, every match: %s\nthe tree's: %s\n"
                 "streamed, some: %s\nthe tree's: %s\n"
                 "streamed in parts: %s\nsome, in parts: %s\n",
                 o.direct ? o.direct->c_str() : "(declined)", o.lua.c_str(),
                 o.automatic.c_str(), o.streamed_all.c_str(), o.lua_all.c_str(),
                 o.streamed_some.c_str(), o.lua_some.c_str(),
                 o.streamed_parts.c_str(), o.streamed_parts_some.c_str());
  }
  Check(!o.direct || *o.direct == o.lua,
        "the direct reader and the interpreter disagree");
  Check(o.automatic == o.lua,
        "ParseSavedVariables disagrees with the interpreter");
  Check(o.streamed_all == o.lua_all && o.streamed_some == o.lua_some &&
            o.streamed_parts == o.lua_all &&
            o.streamed_parts_some == o.lua_some,
        "the streamed matches are not the interpreter's");
}

void Parts(std::string_view data) {
  if (data.size() < 2) return;
  // The first two bytes choose the threads (2 to 8) and the bytes each
  // reads at a time (16 to 512), so that parts start, refill, join and
  // are dropped in small files.
  const unsigned threads = 2 + static_cast<unsigned char>(data[0]) % 7;
  const size_t piece =
      16 + static_cast<size_t>(static_cast<unsigned char>(data[1]) % 32) * 16;
  const std::string& path = SavedVariablesFile();
  {
    std::ofstream file(std::filesystem::path(path),
                       std::ios::binary | std::ios::trunc);
    file.write(data.data() + 2, static_cast<std::streamsize>(data.size() - 2));
    Check(file.good(), "cannot write the input file");
  }
  const ReaderLimits parts = testing::InParts(threads, piece);
  const testing::Reading dump_one =
      testing::DumpReading(path, testing::OneThread());
  const testing::Reading dump_parts = testing::DumpReading(path, parts);
  // The pass: a state that holds the Picked ones of the matches.
  State state("state.json");
  {
    State empty("state.json");
    FreshMatches all(empty);
    if (auto file = sys::InputFile::Open(path)) {
      (void)ReadPlainMatches(path, &*file, testing::OneThread(), &all);
    }
    for (const Match& m : all.fresh()) {
      if (Picked(m.id)) state.MarkUploadedAt(m.id, kZeroStateTime);
    }
  }
  const testing::Reading pass_one =
      testing::PassReading(path, state, testing::OneThread());
  const testing::Reading pass_parts = testing::PassReading(path, state, parts);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  if (dump_one.outcome != dump_parts.outcome ||
      pass_one.outcome != pass_parts.outcome) {
    std::fprintf(stderr,
                 "%u threads, pieces of %zu\nthe dump on one thread: %s\n"
                 "in parts: %s\nthe pass on one thread: %s\nin parts: %s\n",
                 threads, piece, dump_one.outcome.c_str(),
                 dump_parts.outcome.c_str(), pass_one.outcome.c_str(),
                 pass_parts.outcome.c_str());
  }
  Check(dump_one.outcome == dump_parts.outcome,
        "the dump read in parts is not the dump read on one thread");
  Check(pass_one.outcome == pass_parts.outcome,
        "the pass read in parts is not the pass read on one thread");
}

void WineRegistry(std::string_view data) {
  const std::array<WineRegValueRef, 3> wanted = {
      kInstallPathValue, kInstallLocationValue,
      WineRegValueRef{"Software\\Wow6432Node\\Blizzard Entertainment\\"
                      "World of Warcraft",
                      ""}};
  const std::vector<std::optional<std::string>> values =
      ScanWineRegistry(data, wanted);
  Check(values.size() == wanted.size(), "a value count that was not asked");
  const std::string prefix = "/home/me/Games/battlenet";
  for (const auto& value : values) {
    if (!value) continue;
    Check(value->find('\0') == std::string::npos, "a value past its NUL");
    for (auto folder : {GameFolderFromInstallPath(*value),
                        GameFolderFromInstallLocation(*value)}) {
      if (!folder) continue;
      auto path = PathInWinePrefix(prefix, *folder);
      if (!path) continue;
      // A recorded folder never leads out of the prefix's drives.
      Check(path->starts_with(prefix + "/drive_c") ||
                path->starts_with(prefix + "/dosdevices/"),
            "a recorded folder outside the prefix");
      Check(path->find("/../") == std::string::npos && !path->ends_with("/.."),
            "a recorded folder that climbs");
    }
  }
  // The same text as a file, read in pieces, gives the same values.
  const std::string& path = SavedVariablesFile();
  {
    std::ofstream file(std::filesystem::path(path),
                       std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    Check(file.good(), "cannot write the input file");
  }
  const auto from_file = ReadWineRegistryFile(path, wanted);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  if (data.size() <= kWineRegMaxLineBytes) {
    Check(from_file == values, "the file and the text read differently");
  }

  // The same input as a Lutris game configuration.
  if (auto named = LutrisGamePrefix(data, "/home/me")) {
    Check(named->starts_with('/'), "a Lutris prefix that is not absolute");
    Check(*named == CleanPath(*named, PathStyle::kPosix),
          "a Lutris prefix that is not clean");
  }
}

namespace {

// A path that a launcher's record gave: absolute, clean and whole.
void CheckLauncherPath(const std::string& path, const char* what) {
  Check(path.starts_with('/'), what);
  Check(path == CleanPath(path, PathStyle::kPosix), what);
  Check(path.find('\0') == std::string::npos, what);
}

}  // namespace

void BottlesData(std::string_view data) {
  if (auto folder = BottlesCustomFolder(data, "/home/me")) {
    CheckLauncherPath(*folder, "a Bottles folder that is not a clean path");
  }
  if (auto entry = YamlPathEntry(data, "", "prefix", "/home/me")) {
    CheckLauncherPath(*entry, "a top-level path that is not a clean path");
  }
}

void HeroicConfig(std::string_view data) {
  const std::vector<std::string> prefixes =
      HeroicGamePrefixes(data, "/home/me");
  for (const std::string& p : prefixes) {
    CheckLauncherPath(p, "a Heroic prefix that is not a clean path");
  }
  // A document that is not JSON names nothing.
  if (!ParseJson(data)) Check(prefixes.empty(), "a prefix from broken JSON");
}

void SteamLibraries(std::string_view data) {
  const std::vector<std::string> libraries = SteamLibraryFolders(data);
  for (size_t i = 0; i < libraries.size(); ++i) {
    CheckLauncherPath(libraries[i], "a Steam library that is not a clean path");
    for (size_t j = 0; j < i; ++j) {
      Check(libraries[i] != libraries[j], "a Steam library listed twice");
    }
  }
}

void StartEntries(std::string_view data) {
  const std::string exe = "/opt/FraymarkUploader";
  (void)DesktopEntryStarts(data, exe);
  (void)SystemdUnitStarts(data, exe);
  (void)SplitDesktopExec(data);
  (void)SplitSystemdExec(data);
  // A program path made of the text, as a player's folders may hold any
  // byte but NUL.
  std::string path = "/";
  for (char c : data) {
    if (c != '\0') path += c;
  }
  Check(DesktopEntryStarts(DesktopEntryText(DesktopExec(path)), path),
        "the autostart entry written for a path does not start it");
  Check(!DesktopEntryStarts(DesktopEntryText(DesktopExec(path)), path + "x"),
        "the autostart entry written for a path starts another");
  Check(SystemdUnitStarts(
            SystemdUnitText(SystemdExecStart(path), {{"HTTPS_PROXY", path}}),
            path),
        "the user service written for a path does not start it");
}

std::span<const Target> Targets() {
  static constexpr Target kTargets[] = {
      {"json", Json},
      {"flags", Flags},
      {"http", Http},
      {"gzip", Gzip},
      {"notify", Notify},
      {"savedvariables", SavedVariables},
      {"plaindata", PlainData},
      {"parts", Parts},
      {"winereg", WineRegistry},
      {"luacode", LuaCode},
      {"bottles", BottlesData},
      {"heroic", HeroicConfig},
      {"vdf", SteamLibraries},
      {"startentry", StartEntries},
  };
  return kTargets;
}

}  // namespace fraymark::fuzz

#include "reader/parts.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

namespace fraymark::plain {
namespace {

// Bytes read at a time by a part's thread, by the reading thread while
// parts are read, and while a part looks for where it begins: small, since
// every part holds its own buffer.
constexpr size_t kPartPiece = 32 << 10;
constexpr size_t kMainPartPiece = 64 << 10;
constexpr size_t kSearchPiece = 16 << 10;
// Threads that read one list's parts, the reading thread among them.
constexpr unsigned kMaxReadingThreads = 8;

}  // namespace

ReadingPlan PlanReading(const ReaderLimits& limits, uint64_t size,
                        bool stream_forks, bool keeps_all) {
  ReadingPlan plan;
  plan.threads =
      limits.reading.threads != 0
          ? limits.reading.threads
          : std::min(std::thread::hardware_concurrency(), kMaxReadingThreads);
  plan.parts =
      stream_forks && size >= limits.reading.split_bytes && plan.threads >= 2;
  // A reading that keeps every match holds as much as the file: buffers
  // read ahead would come on top of that. Parts read on threads of their
  // own instead.
  plan.read_ahead = !keeps_all && !plan.parts;
  // Read in parts, the reading thread reads one part of many, in smaller
  // pieces, like the parts' threads: every part holds its own buffer.
  const size_t piece = limits.reading.piece_bytes;
  plan.piece = piece != 0 ? piece : plan.parts ? kMainPartPiece : kPieceSize;
  plan.part_piece = piece != 0 ? piece : kPartPiece;
  plan.search_piece = piece != 0 ? piece : kSearchPiece;
  return plan;
}

bool AddPart(const PartResult& part, ListState* list) {
  // Its first element's key is the next item's: it must rise past every
  // positional key written so far, or the reading declines there.
  if (part.items > 0 && list->items + 1 <= list->last_index) return false;
  const int64_t before = list->items;
  list->items += part.items;
  list->fields += static_cast<uint64_t>(part.items);
  if (list->fields > kMaxFields) return false;
  if (part.items > 0) list->last_index = list->items;
  if (part.last_present > 0) list->length = before + part.last_present;
  return true;
}

// One part: its stretch, its sink and thread, and what the thread found.
struct Parts::Part {
  uint64_t from = 0;
  uint64_t to = 0;
  std::unique_ptr<MatchSink> sink;
  std::thread thread;
  // Set on the part's thread; read once it is joined.
  bool ok = false;     // read up to result.stop with no fault
  uint64_t start = 0;  // where its first element begins
  PartResult result;
};

std::unique_ptr<Parts> Parts::Start(Lexer* lex, MatchSink* sink,
                                    const ReaderLimits& limits,
                                    const ReadingPlan& plan, uint64_t budget,
                                    ReadStretch read) {
  if (!plan.parts || !sink->Forks() || !lex->CanSeek()) return nullptr;
  const uint64_t first = lex->TokenOffset();
  const uint64_t size = lex->file_size();
  if (size <= first || size - first < limits.reading.split_bytes)
    return nullptr;
  const uint64_t rest = size - first;
  const uint64_t threads = std::min<uint64_t>(
      plan.threads, rest / std::max<uint64_t>(limits.reading.part_bytes, 1));
  std::string indent;
  if (threads < 2 || lex->tok() != Tok::kLBrace || !lex->LineIndent(&indent)) {
    return nullptr;
  }
  std::unique_ptr<Parts> parts(new Parts());
  parts->file_ = lex->file();
  parts->deadline_ = lex->deadline();
  parts->part_piece_ = plan.part_piece;
  parts->search_piece_ = plan.search_piece;
  // Shared out, so that parts that start at a wrong place and build what
  // the reading would not together hold no more than it could.
  parts->budget_ = budget / threads;
  parts->opening_ = "\n" + indent + "{";
  parts->read_ = std::move(read);
  // Reserved first: a part whose thread has started is never dropped
  // unjoined.
  parts->parts_.reserve(static_cast<size_t>(threads - 1));
  for (uint64_t k = 1; k < threads; ++k) {
    auto part = std::make_unique<Part>();
    part->from = first + rest * k / threads;
    part->to = k + 1 == threads ? UINT64_MAX : first + rest * (k + 1) / threads;
    part->sink = sink->Fork();
    if (part->sink == nullptr) break;
    try {
      part->thread = std::thread(&Parts::Read, parts.get(), part.get());
    } catch (const std::system_error&) {
      break;  // no more threads: the reading thread reads the rest
    }
    parts->parts_.push_back(std::move(part));
  }
  if (parts->parts_.empty()) return nullptr;
  return parts;
}

Parts::~Parts() {
  cancel_.store(true, std::memory_order_relaxed);
  for (auto& part : parts_) {
    if (part->thread.joinable()) part->thread.join();
  }
}

std::optional<Parts::Joined> Parts::JoinAt(uint64_t at) {
  while (next_ < parts_.size()) {
    Part& part = *parts_[next_];
    if (at < part.from) return std::nullopt;
    if (part.thread.joinable()) part.thread.join();
    if (part.ok && at < part.start) return std::nullopt;  // still ahead
    ++next_;
    if (part.ok && at == part.start) {
      return Joined{part.result, std::move(part.sink)};
    }
    part.sink.reset();  // passed, or failed: its stretch is read here
  }
  return std::nullopt;
}

// Where the first table that the opening opens at or past `from` and
// before `to` begins (its brace), if one does.
std::optional<uint64_t> Parts::FindStart(uint64_t from, uint64_t to) const {
  const std::string_view opening = opening_;
  const size_t overlap = opening.size() - 1;  // bytes before the brace
  uint64_t at = from - std::min<uint64_t>(from, overlap);
  std::string buf(std::max(search_piece_, 2 * opening.size()), '\0');
  while (at + overlap < to) {
    Result<size_t> n = file_->ReadAt(buf.data(), buf.size(), at);
    if (!n || *n <= overlap) return std::nullopt;
    const std::string_view text(buf.data(), *n);
    if (size_t hit = text.find(opening); hit != std::string_view::npos) {
      const uint64_t brace = at + hit + overlap;  // never before `from`
      if (brace >= to) return std::nullopt;
      return brace;
    }
    at += *n - overlap;
  }
  return std::nullopt;
}

// A part's thread: finds where the part begins and reads it into its sink.
// Any fault leaves the part not ok, and the reading thread reads that
// stretch itself.
void Parts::Read(Part* part) {
  try {
    std::optional<uint64_t> start = FindStart(part->from, part->to);
    if (!start) return;
    part->start = *start;
    Lexer lex(file_, deadline_, /*read_ahead=*/false, part_piece_);
    lex.SeekTo(*start, /*positional=*/true);
    if (lex.tok() != Tok::kLBrace) return;
    part->result = read_(&lex, part->sink.get(), part->to, budget_, cancel_);
    part->ok = true;
  } catch (...) {
    part->ok = false;
  }
}

}  // namespace fraymark::plain

// The dump: every match of the files as one indented JSON array, encoded
// as the files are read.
#include "sync/dump.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/sys.h"
#include "reader/reader.h"
#include "text/json.h"
#include "text/quote.h"

namespace fraymark {
namespace {

// The document's blocks, in small pages: a block is touched, and so held,
// only as far as it is filled, however many parts leave one partly filled.
constexpr size_t kBlockSize = size_t{4} << 20;

}  // namespace

DumpDocument::~DumpDocument() { FreeFrom(0); }

void DumpDocument::FreeFrom(size_t first) {
  for (size_t i = first; i < segments_.size(); ++i) {
    sys::FreeBlock(segments_[i].data, kBlockSize);
  }
  segments_.resize(std::min(first, segments_.size()));
}

void DumpDocument::BeginFile() {
  file_.segments = segments_.size();
  file_.last_size = segments_.empty() ? 0 : segments_.back().size;
  file_.count = count_;
  file_.failed = error_.has_value();
}

void DumpDocument::Forget() {
  FreeFrom(file_.segments);
  if (!segments_.empty()) segments_.back().size = file_.last_size;
  count_ = file_.count;
  if (!file_.failed) error_.reset();
}

std::unique_ptr<MatchSink> DumpDocument::Fork() {
  return std::make_unique<DumpDocument>();
}

void DumpDocument::Join(std::unique_ptr<MatchSink> part) {
  auto* doc = dynamic_cast<DumpDocument*>(part.get());
  if (doc == nullptr || error_) return;
  if (doc->error_) error_ = std::move(doc->error_);
  if (error_ || doc->count_ == 0) return;
  // The part's first element opened the array as if nothing came before:
  // "[\n  " and ",\n  " differ in their first byte alone.
  if (count_ > 0) doc->segments_.front().data[0] = ',';
  segments_.insert(segments_.end(), doc->segments_.begin(),
                   doc->segments_.end());
  doc->segments_.clear();
  count_ += doc->count_;
}

// The document (45 MB for a large file) grows block by block without ever
// being copied.
void DumpDocument::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (segments_.empty() || segments_.back().size == kBlockSize) {
      segments_.reserve(segments_.size() + 1);
      void* block = sys::AllocateBlock(kBlockSize);
      if (block == nullptr) throw std::bad_alloc();
      segments_.push_back(Segment{static_cast<char*>(block), 0});
    }
    Segment& last = segments_.back();
    const size_t n = std::min(bytes.size(), kBlockSize - last.size);
    std::memcpy(last.data + last.size, bytes.data(), n);
    last.size += n;
    bytes.remove_prefix(n);
  }
}

void DumpDocument::Add(const ValueMap& map) {
  if (error_) return;
  const std::string_view separator = count_ == 0 ? "[\n  " : ",\n  ";
  // Straight into the last block, when the element fits there.
  if (!segments_.empty() &&
      kBlockSize - segments_.back().size > separator.size()) {
    Segment& last = segments_.back();
    char* out = last.data + last.size;
    const size_t room = kBlockSize - last.size - separator.size();
    std::memcpy(out, separator.data(), separator.size());
    auto n = WriteJsonMap(map, JsonLayout::kIndented, 1, out + separator.size(),
                          room);
    if (!n) {
      error_ = std::move(n.error());
      return;
    }
    if (*n) {
      last.size += separator.size() + **n;
      ++count_;
      return;
    }
  }
  piece_.assign(separator);
  if (auto st = AppendJsonMap(map, JsonLayout::kIndented, 1, &piece_); !st) {
    error_ = std::move(st.error());
    return;
  }
  Append(piece_);
  ++count_;
}

Status DumpDocument::WriteTo(
    const std::function<Status(std::span<const std::string_view>)>& write)
    const {
  if (error_) return Fail(*error_);
  if (count_ == 0) {
    const std::string_view empty = "[]\n";
    return write(std::span(&empty, 1));
  }
  // The blocks' places and the closing bytes: 16 bytes for each 4 MiB.
  std::vector<std::string_view> pieces;
  pieces.reserve(segments_.size() + 1);
  for (const Segment& segment : segments_) {
    if (segment.size > 0) pieces.emplace_back(segment.data, segment.size);
  }
  pieces.emplace_back("\n]\n");
  return write(pieces);
}

Status runDump(const std::vector<std::string>& files) {
  DumpDocument doc;
  for (const auto& path : files) {
    doc.BeginFile();
    auto count = ReadMatches(path, &doc);
    if (!count) return Fail(count.error());
    // A failed count line is ignored.
    (void)sys::WriteStderr(
        EscapeControls(path + ": " + std::to_string(*count) + " match(es)") +
        "\n");
  }
  return doc.WriteTo(sys::WriteStdoutPieces);
}

}  // namespace fraymark

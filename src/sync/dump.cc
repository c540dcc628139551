// The dump: every match of the files as one indented JSON array, encoded
// as the files are read.
#include "sync/dump.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/sys.h"
#include "reader/parser.h"
#include "text/json.h"
#include "text/quote.h"

namespace fraymark {
DumpDocument::~DumpDocument() {
  for (char* block : blocks_) sys::FreeLargeBlock(block, sys::kLargeBlockSize);
}

void DumpDocument::BeginFile() {
  file_.size = size_;
  file_.count = count_;
  file_.failed = error_.has_value();
}

void DumpDocument::Forget() {
  size_ = file_.size;
  count_ = file_.count;
  if (!file_.failed) error_.reset();
}

// The document (45 MB for a large file) grows block by block without ever
// being copied, and large blocks fill with few page faults.
void DumpDocument::Append(std::string_view bytes) {
  constexpr size_t kBlock = sys::kLargeBlockSize;
  while (!bytes.empty()) {
    const size_t index = size_ / kBlock;
    if (index == blocks_.size()) {
      void* block = sys::AllocateLargeBlock(kBlock);
      if (block == nullptr) throw std::bad_alloc();
      blocks_.push_back(static_cast<char*>(block));
    }
    const size_t at = size_ % kBlock;
    const size_t n = std::min(bytes.size(), kBlock - at);
    std::memcpy(blocks_[index] + at, bytes.data(), n);
    size_ += n;
    bytes.remove_prefix(n);
  }
}

void DumpDocument::Add(const ValueMap& map) {
  if (error_) return;
  const std::string_view separator = count_ == 0 ? "[\n  " : ",\n  ";
  // Straight into the last block, when the element fits there.
  const size_t at = size_ % sys::kLargeBlockSize;
  if (at != 0 && sys::kLargeBlockSize - at > separator.size()) {
    char* out = blocks_.back() + at;
    const size_t room = sys::kLargeBlockSize - at - separator.size();
    std::memcpy(out, separator.data(), separator.size());
    auto n = WriteJsonMap(map, JsonLayout::kIndented, 1, out + separator.size(),
                          room);
    if (!n) {
      error_ = std::move(n.error());
      return;
    }
    if (*n) {
      size_ += separator.size() + **n;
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
    const std::function<Status(std::string_view)>& write) const {
  if (error_) return Fail(*error_);
  if (count_ == 0) return write("[]\n");
  for (size_t at = 0; at < size_; at += sys::kLargeBlockSize) {
    const size_t n = std::min(size_ - at, sys::kLargeBlockSize);
    if (auto st =
            write(std::string_view(blocks_[at / sys::kLargeBlockSize], n));
        !st) {
      return st;
    }
  }
  return write("\n]\n");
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
  return doc.WriteTo(sys::WriteStdout);
}

}  // namespace fraymark

// Dump mode: every match of the files, delivered or not, as one indented
// JSON array on standard output. It reads no state and sends nothing.
// runDump is the whole of dump mode and runs on the entry's thread alone;
// a DumpDocument is used by one thread at a time.
#ifndef FRAYMARK_SYNC_DUMP_H_
#define FRAYMARK_SYNC_DUMP_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "reader/match.h"
#include "text/value.h"

namespace fraymark {

// Prints every match of `files` as one indented JSON array on standard
// output, with a count line per file on standard error.
Status runDump(const std::vector<std::string>& files);

// The dump's document (the matches' maps as an indented array and "\n"),
// made one match at a time: each map is encoded as it comes, so that no
// map need be kept, into blocks that are filled once and never move. As a
// sink it takes every match of a file as the reader reads it, and forks
// into parts that reading threads fill with later stretches of the file.
class DumpDocument : public MatchSink {
 public:
  DumpDocument() = default;
  DumpDocument(const DumpDocument&) = delete;
  DumpDocument& operator=(const DumpDocument&) = delete;
  ~DumpDocument() override;

  // Encodes `map` as the document's next element. A map that cannot be
  // encoded (a NaN or an infinity) fails the document, which then takes
  // nothing more.
  void Add(const ValueMap& map);

  // Where the next file's matches start: Forget goes back here.
  void BeginFile();

  bool Wants(std::string_view) override { return true; }
  bool WantsAll() const override { return true; }
  void Take(Match m) override { Add(*m.raw); }
  void Forget() override;
  bool Forks() const override { return true; }
  std::unique_ptr<MatchSink> Fork() override;
  void Join(std::unique_ptr<MatchSink> part) override;

  // Hands the whole document to `write` in one call, as its blocks in
  // order, once it is complete, so that it is written in one piece; or,
  // when a map could not be encoded, the encoder's error, and nothing is
  // written.
  Status WriteTo(const std::function<Status(std::span<const std::string_view>)>&
                     write) const;

 private:
  // A block of kBlockSize bytes, the first `size` of them filled.
  struct Segment {
    char* data = nullptr;
    size_t size = 0;
  };

  // Where the document stood at a point.
  struct Mark {
    size_t segments = 0;
    size_t last_size = 0;  // of the last of those segments
    size_t count = 0;
    bool failed = false;
  };

  // Appends bytes to the blocks.
  void Append(std::string_view bytes);
  // Frees the blocks from segments_[first] on, and drops them.
  void FreeFrom(size_t first);

  // Segments in order: each is full but where a part was joined after it,
  // and the last.
  std::vector<Segment> segments_;
  size_t count_ = 0;  // elements
  std::optional<Error> error_;
  Mark file_;
  std::string piece_;  // one element's text, before it is appended
};

}  // namespace fraymark

#endif  // FRAYMARK_SYNC_DUMP_H_

#include "net/gzip.h"

#include <zlib.h>

#include <array>

namespace fraymark {
namespace {

constexpr size_t kInputChunk = 16 * 1024;
constexpr size_t kOutputChunk = 64 * 1024;

// A zlib inflate stream that accepts gzip members only (no zlib or raw
// DEFLATE data), ended when it goes out of scope.
class GzipStream {
 public:
  GzipStream() { ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipStream() {
    if (ready_) inflateEnd(&zs_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  bool ready() const { return ready_; }
  z_stream* get() { return &zs_; }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

}  // namespace

GunzipEnd Gunzip(const ByteSource& source, size_t max_out, std::string& out) {
  GzipStream stream;
  // zlib fails to start only when it cannot allocate its state; no byte
  // can be decoded then.
  if (!stream.ready()) return GunzipEnd::kCorrupt;
  z_stream* zs = stream.get();
  std::array<unsigned char, kInputChunk> in;
  const size_t start = out.size();
  bool in_member = false;  // input of a member has been handed to zlib
  bool any_member = false;
  for (;;) {
    if (zs->avail_in == 0) {
      size_t got = source(reinterpret_cast<char*>(in.data()), in.size());
      if (got == 0) {
        return !in_member && any_member ? GunzipEnd::kComplete
                                        : GunzipEnd::kTruncated;
      }
      zs->next_in = in.data();
      zs->avail_in = static_cast<uInt>(got);
    }
    // Room for what the limit leaves and one byte more: a byte decoded past
    // the limit shows that the data goes on.
    const size_t decoded = out.size() - start;
    const size_t left = max_out - decoded;
    const size_t room = left >= kOutputChunk ? kOutputChunk : left + 1;
    out.resize(start + decoded + room);
    zs->next_out = reinterpret_cast<Bytef*>(out.data() + start + decoded);
    zs->avail_out = static_cast<uInt>(room);
    in_member = true;
    int rc = inflate(zs, Z_NO_FLUSH);
    out.resize(start + decoded + (room - zs->avail_out));
    if (out.size() - start > max_out) {
      out.resize(start + max_out);
      return GunzipEnd::kLimit;
    }
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        // The member's checksum and length matched. Another member follows
        // only when more input does.
        in_member = false;
        any_member = true;
        if (inflateReset(zs) != Z_OK) return GunzipEnd::kCorrupt;
        break;
      case Z_BUF_ERROR:
        // No progress without more input; with input left over, none is
        // possible at all.
        if (zs->avail_in != 0) return GunzipEnd::kCorrupt;
        break;
      default:  // Z_DATA_ERROR, Z_MEM_ERROR, Z_STREAM_ERROR
        return GunzipEnd::kCorrupt;
    }
  }
}

}  // namespace fraymark

// Decoding of gzip-encoded data (RFC 1952) with zlib, for HTTP stacks that
// do not unpack a "Content-Encoding: gzip" body themselves. Input is pulled
// from a source as the decoder needs it, so a body is read no further than
// its decoded limit. Any thread.
#ifndef FRAYMARK_NET_GZIP_H_
#define FRAYMARK_NET_GZIP_H_

#include <cstddef>
#include <functional>
#include <string>

namespace fraymark {

// Fills up to `cap` bytes into `buf` and returns how many it wrote; 0 means
// the input has ended (or cannot be read any further).
using ByteSource = std::function<size_t(char* buf, size_t cap)>;

enum class GunzipEnd {
  kComplete,   // every member decoded and its checksum and length verified
  kLimit,      // `max_out` bytes decoded and more would follow; the rest of
               // the input is unread
  kTruncated,  // the input ended inside a member (or held no byte at all)
  kCorrupt,    // not gzip data, a malformed member, or a checksum mismatch
};

// Decodes the gzip data from `source` (one member or several in a row) and
// appends the decoded bytes to `out`, at most `max_out` of them. The bytes
// decoded before a truncation or corruption stay in `out`.
GunzipEnd Gunzip(const ByteSource& source, size_t max_out, std::string& out);

}  // namespace fraymark

#endif  // FRAYMARK_NET_GZIP_H_

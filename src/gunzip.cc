#include "gunzip.h"

#include <array>
#include <cstdint>

namespace fraymark {
namespace {

constexpr int kMaxBits = 15;       // longest Huffman code
constexpr int kMaxLitLen = 286;    // literal/length codes in use
constexpr int kMaxDist = 30;       // distance codes in use
constexpr size_t kWindow = 32768;  // farthest back-reference

// CRC-32 (IEEE 802.3, reflected), as the gzip trailer holds it.
class Crc32 {
 public:
  void Update(const char* data, size_t n) {
    static const std::array<uint32_t, 256> kTable = [] {
      std::array<uint32_t, 256> t{};
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
          c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    uint32_t c = ~crc_;
    for (size_t i = 0; i < n; ++i) {
      c = kTable[(c ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (c >> 8);
    }
    crc_ = ~c;
  }
  uint32_t value() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

// Why decoding stopped early.
enum class Stop { kNone, kLimit, kTruncated, kCorrupt };

// A canonical Huffman code: how many codes of each length, and the symbols
// ordered by code.
struct Huffman {
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, 288> symbol{};
};

// Builds `h` from code lengths. Fails for an over-subscribed set, and for an
// incomplete one unless it holds a single code (as DEFLATE allows).
bool BuildHuffman(const uint8_t* lengths, int n, Huffman& h) {
  h.count.fill(0);
  for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
  int used = n - h.count[0];
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  if (left > 0 && used > 1) return false;
  std::array<uint16_t, kMaxBits + 1> offsets{};
  for (int len = 1; len < kMaxBits; ++len) {
    offsets[len + 1] = offsets[len] + h.count[len];
  }
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0)
      h.symbol[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  return true;
}

class Decoder {
 public:
  Decoder(const ByteSource& source, size_t max_out, std::string& out)
      : source_(source), max_out_(max_out), out_(out) {}

  GunzipEnd Run() {
    bool first = true;
    for (;;) {
      // Another member follows only when more input does.
      if (!first) {
        int b = Byte();
        if (b < 0) return GunzipEnd::kComplete;
        --pos_;
      }
      first = false;
      Stop stop = Member();
      switch (stop) {
        case Stop::kNone:
          break;
        case Stop::kLimit:
          return GunzipEnd::kLimit;
        case Stop::kTruncated:
          return GunzipEnd::kTruncated;
        case Stop::kCorrupt:
          return GunzipEnd::kCorrupt;
      }
    }
  }

 private:
  // The next input byte, or -1 at the end of the input.
  int Byte() {
    if (pos_ == len_) {
      if (ended_) return -1;
      len_ = source_(buf_.data(), buf_.size());
      pos_ = 0;
      if (len_ == 0) {
        ended_ = true;
        return -1;
      }
    }
    return static_cast<uint8_t>(buf_[pos_++]);
  }

  // `n` bits (n <= 16), least significant first; false at the end.
  bool Bits(int n, int& value) {
    while (bit_count_ < n) {
      int b = Byte();
      if (b < 0) return false;
      bit_buf_ |= static_cast<uint32_t>(b) << bit_count_;
      bit_count_ += 8;
    }
    value = static_cast<int>(bit_buf_ & ((1u << n) - 1));
    bit_buf_ >>= n;
    bit_count_ -= n;
    return true;
  }

  // One symbol of `h`: the code's bits arrive most significant first.
  Stop Decode(const Huffman& h, int& symbol) {
    int code = 0;   // the bits read so far
    int first = 0;  // the first code of the current length
    int index = 0;  // the index of that code's symbol
    for (int len = 1; len <= kMaxBits; ++len) {
      int bit;
      if (!Bits(1, bit)) return Stop::kTruncated;
      code |= bit;
      int count = h.count[len];
      if (code - count < first) {
        symbol = h.symbol[index + (code - first)];
        return Stop::kNone;
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return Stop::kCorrupt;  // a code that the set leaves unused
  }

  Stop Emit(char c) {
    if (out_.size() >= max_out_) return Stop::kLimit;
    out_ += c;
    ++member_out_;
    crc_.Update(&c, 1);
    return Stop::kNone;
  }

  // Reads a little-endian number of `n` bytes from the byte-aligned input.
  bool Le(int n, uint32_t& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      int b = Byte();
      if (b < 0) return false;
      value |= static_cast<uint32_t>(b) << (8 * i);
    }
    return true;
  }

  Stop Member() {
    // Header: magic, method 8 (deflate), flags, time, extra flags, system.
    uint32_t magic, method, flags, skip;
    if (!Le(2, magic) || !Le(1, method) || !Le(1, flags)) {
      return Stop::kTruncated;
    }
    if (magic != 0x8B1F || method != 8 || (flags & 0xE0) != 0) {
      return Stop::kCorrupt;
    }
    if (!Le(4, skip) || !Le(2, skip)) return Stop::kTruncated;
    if (flags & 0x04) {  // FEXTRA: a length and that many bytes
      uint32_t extra;
      if (!Le(2, extra)) return Stop::kTruncated;
      for (uint32_t i = 0; i < extra; ++i) {
        if (Byte() < 0) return Stop::kTruncated;
      }
    }
    for (uint32_t bit : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: zero-ended
      if ((flags & bit) == 0) continue;
      for (;;) {
        int b = Byte();
        if (b < 0) return Stop::kTruncated;
        if (b == 0) break;
      }
    }
    if ((flags & 0x02) && !Le(2, skip)) return Stop::kTruncated;  // FHCRC

    crc_ = Crc32();
    member_out_ = 0;
    bit_buf_ = 0;
    bit_count_ = 0;
    for (bool last = false; !last;) {
      int final_bit, type;
      if (!Bits(1, final_bit) || !Bits(2, type)) return Stop::kTruncated;
      last = final_bit != 0;
      Stop stop = type == 0   ? Stored()
                  : type == 1 ? Fixed()
                  : type == 2 ? Dynamic()
                              : Stop::kCorrupt;
      if (stop != Stop::kNone) return stop;
    }
    // Trailer, byte-aligned: CRC-32 and length modulo 2^32.
    bit_buf_ = 0;
    bit_count_ = 0;
    uint32_t crc, size;
    if (!Le(4, crc) || !Le(4, size)) return Stop::kTruncated;
    if (crc != crc_.value() || size != static_cast<uint32_t>(member_out_)) {
      return Stop::kCorrupt;
    }
    return Stop::kNone;
  }

  Stop Stored() {
    // The rest of the current byte is padding.
    bit_buf_ = 0;
    bit_count_ = 0;
    uint32_t len, nlen;
    if (!Le(2, len) || !Le(2, nlen)) return Stop::kTruncated;
    if (len != (~nlen & 0xFFFF)) return Stop::kCorrupt;
    for (uint32_t i = 0; i < len; ++i) {
      int b = Byte();
      if (b < 0) return Stop::kTruncated;
      if (Stop s = Emit(static_cast<char>(b)); s != Stop::kNone) return s;
    }
    return Stop::kNone;
  }

  Stop Fixed() {
    static const std::array<Huffman, 2> kFixed = [] {
      std::array<uint8_t, 288> lengths{};
      for (int i = 0; i < 144; ++i) lengths[i] = 8;
      for (int i = 144; i < 256; ++i) lengths[i] = 9;
      for (int i = 256; i < 280; ++i) lengths[i] = 7;
      for (int i = 280; i < 288; ++i) lengths[i] = 8;
      std::array<Huffman, 2> codes;
      BuildHuffman(lengths.data(), 288, codes[0]);
      // 32 distance codes make the set complete; 30 and 31 never occur in
      // valid data and are rejected where they are decoded.
      lengths.fill(5);
      BuildHuffman(lengths.data(), 32, codes[1]);
      return codes;
    }();
    return Codes(kFixed[0], kFixed[1]);
  }

  Stop Dynamic() {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    int nlen, ndist, ncode;
    if (!Bits(5, nlen) || !Bits(5, ndist) || !Bits(4, ncode)) {
      return Stop::kTruncated;
    }
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > kMaxLitLen || ndist > kMaxDist) return Stop::kCorrupt;

    std::array<uint8_t, kMaxLitLen + kMaxDist> lengths{};
    for (int i = 0; i < ncode; ++i) {
      int len;
      if (!Bits(3, len)) return Stop::kTruncated;
      lengths[kOrder[i]] = static_cast<uint8_t>(len);
    }
    Huffman code_lengths;
    if (!BuildHuffman(lengths.data(), 19, code_lengths)) return Stop::kCorrupt;

    int index = 0;
    while (index < nlen + ndist) {
      int symbol;
      if (Stop s = Decode(code_lengths, symbol); s != Stop::kNone) return s;
      if (symbol < 16) {
        lengths[index++] = static_cast<uint8_t>(symbol);
        continue;
      }
      int repeat, value = 0;
      if (symbol == 16) {  // the previous length, 3 to 6 times
        if (index == 0) return Stop::kCorrupt;
        value = lengths[index - 1];
        if (!Bits(2, repeat)) return Stop::kTruncated;
        repeat += 3;
      } else if (symbol == 17) {  // zeros, 3 to 10 times
        if (!Bits(3, repeat)) return Stop::kTruncated;
        repeat += 3;
      } else {  // zeros, 11 to 138 times
        if (!Bits(7, repeat)) return Stop::kTruncated;
        repeat += 11;
      }
      if (index + repeat > nlen + ndist) return Stop::kCorrupt;
      while (repeat-- > 0) lengths[index++] = static_cast<uint8_t>(value);
    }
    if (lengths[256] == 0) return Stop::kCorrupt;  // no end-of-block code

    Huffman litlen, dist;
    if (!BuildHuffman(lengths.data(), nlen, litlen) ||
        !BuildHuffman(lengths.data() + nlen, ndist, dist)) {
      return Stop::kCorrupt;
    }
    return Codes(litlen, dist);
  }

  // The compressed data of one block, up to its end-of-block code.
  Stop Codes(const Huffman& litlen, const Huffman& dist) {
    static constexpr uint16_t kLenBase[29] = {
        3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                              1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                              4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint16_t kDistBase[30] = {
        1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr uint8_t kDistExtra[30] = {
        0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int symbol;
      if (Stop s = Decode(litlen, symbol); s != Stop::kNone) return s;
      if (symbol < 256) {
        if (Stop s = Emit(static_cast<char>(symbol)); s != Stop::kNone) {
          return s;
        }
        continue;
      }
      if (symbol == 256) return Stop::kNone;
      symbol -= 257;
      if (symbol >= 29) return Stop::kCorrupt;
      int extra;
      if (!Bits(kLenExtra[symbol], extra)) return Stop::kTruncated;
      int length = kLenBase[symbol] + extra;

      int dsym;
      if (Stop s = Decode(dist, dsym); s != Stop::kNone) return s;
      if (dsym >= 30) return Stop::kCorrupt;
      if (!Bits(kDistExtra[dsym], extra)) return Stop::kTruncated;
      size_t distance = static_cast<size_t>(kDistBase[dsym] + extra);
      // Only this member's output may be referred to.
      if (distance > member_out_ || distance > kWindow) return Stop::kCorrupt;
      for (int i = 0; i < length; ++i) {
        char c = out_[out_.size() - distance];
        if (Stop s = Emit(c); s != Stop::kNone) return s;
      }
    }
  }

  const ByteSource& source_;
  const size_t max_out_;
  std::string& out_;
  std::array<char, 16384> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  uint32_t bit_buf_ = 0;
  int bit_count_ = 0;
  size_t member_out_ = 0;
  Crc32 crc_;
};

}  // namespace

GunzipEnd Gunzip(const ByteSource& source, size_t max_out, std::string& out) {
  Decoder decoder(source, max_out, out);
  return decoder.Run();
}

}  // namespace fraymark

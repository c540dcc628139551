#include "net/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace fraymark {
namespace {

const char kPara[] =
    "The uploader finds the add-on's saved files, reads each one as Lua data "
    "in a sandbox, picks out the recorded matches and posts the new ones to "
    "the upload service as JSON, remembering what the service has answered "
    "for. It runs beside the game, watches the folders of the files, and "
    "starts a sync pass two seconds after the last change, so each match is "
    "delivered once.";

// 300 varied bytes, 20,000 'x' and the same 300 bytes again: runs of the
// longest match length and a back-reference beyond 16 KiB.
std::string Pattern() {
  std::string head;
  for (int i = 0; i < 300; ++i) {
    head += static_cast<char>((i * 37 + i * i * 11) % 251);
  }
  return head + std::string(20000, 'x') + head;
}

// 200 KiB that hardly compress: more than one output chunk of the decoder.
std::string Noise() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 200 * 1024; ++i) {
    x = x * 1103515245 + 12345;
    s += static_cast<char>(x >> 16);
  }
  return s;
}

// Raw DEFLATE data of `size` bytes that `piece` repeats (a whole multiple),
// made by zlib at `level` (0: stored blocks only).
std::string Deflate(const std::string& piece, size_t size, int level = 9) {
  z_stream zs{};
  EXPECT_EQ(
      deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out;
  char buf[16384];
  size_t fed = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    if (fed < size) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      zs.avail_in = static_cast<uInt>(piece.size());
      fed += piece.size();
    }
    if (fed >= size) flush = Z_FINISH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

uint32_t Crc(const std::string& text, size_t times = 1) {
  uLong c = crc32(0, nullptr, 0);
  for (size_t i = 0; i < times; ++i) {
    c = crc32(c, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uInt>(text.size()));
  }
  return static_cast<uint32_t>(c);
}

void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// One gzip member around the raw DEFLATE data `deflated` of `size` bytes
// with the CRC-32 `crc`; `flags` adds the optional header fields, with a
// correct header checksum for FHCRC.
std::string Member(const std::string& deflated, uint32_t crc, size_t size,
                   uint8_t flags = 0) {
  std::string s = "\x1f\x8b\x08";
  s += static_cast<char>(flags);
  PutLe(s, 0x5F000000, 4);  // modification time
  s += '\0';                // extra flags
  s += '\x03';              // system: Unix
  if (flags & 0x04) {
    PutLe(s, 5, 2);
    s += std::string("ab\0\x01z", 5);
  }
  if (flags & 0x08) s += std::string("name.txt") + '\0';
  if (flags & 0x10) s += std::string("a comment") + '\0';
  if (flags & 0x02) PutLe(s, Crc(s) & 0xFFFF, 2);
  s += deflated;
  PutLe(s, crc, 4);
  PutLe(s, static_cast<uint32_t>(size), 4);
  return s;
}

// A whole member holding `text`.
std::string Gz(const std::string& text, int level = 9, uint8_t flags = 0) {
  return Member(Deflate(text, text.size(), level), Crc(text), text.size(),
                flags);
}

// A source over `data` that hands out at most `chunk` bytes per call and
// counts what it handed out.
struct StringSource {
  std::string data;
  size_t chunk = 1 << 20;
  size_t pos = 0;
  ByteSource Source() {
    return [this](char* buf, size_t cap) {
      size_t n = std::min({cap, chunk, data.size() - pos});
      std::copy_n(data.data() + pos, n, buf);
      pos += n;
      return n;
    };
  }
};

struct Decoded {
  GunzipEnd end;
  std::string out;
};

Decoded Decode(const std::string& data, size_t max_out = 1 << 20,
               size_t chunk = 1 << 20) {
  StringSource src{data, chunk};
  Decoded d;
  d.end = Gunzip(src.Source(), max_out, d.out);
  return d;
}

TEST(GzipTest, DecodesWholeAndInPieces) {
  struct Case {
    const char* name;
    std::string text;
    int level;
  };
  const Case cases[] = {
      {"empty", "", 9},        {"short", "hello, world\n", 9},
      {"paragraph", kPara, 9}, {"long distance", Pattern(), 9},
      {"stored", kPara, 0},    {"beyond one output chunk", Noise(), 6},
  };
  for (const Case& c : cases) {
    std::string gz = Gz(c.text, c.level);
    // Whole, and one byte per read (state carried across reads).
    for (size_t chunk : {size_t{1} << 20, size_t{1}}) {
      Decoded d = Decode(gz, 1 << 20, chunk);
      EXPECT_EQ(d.end, GunzipEnd::kComplete) << c.name << " chunk " << chunk;
      EXPECT_EQ(d.out, c.text) << c.name << " chunk " << chunk;
    }
  }
}

TEST(GzipTest, SkipsOptionalHeaderFields) {
  // FHCRC, FEXTRA, FNAME, FCOMMENT, one at a time and all together.
  for (uint8_t flags : {0x02, 0x04, 0x08, 0x10, 0x1E}) {
    Decoded d = Decode(Gz(kPara, 9, flags));
    EXPECT_EQ(d.end, GunzipEnd::kComplete) << int{flags};
    EXPECT_EQ(d.out, kPara) << int{flags};
  }
}

TEST(GzipTest, DecodesMembersInARowAndKeepsWhatWasInTheOutput) {
  std::string gz = Gz("hello, world\n") + Gz("", 9, 0x08) + Gz(kPara, 0) +
                   Gz(Pattern(), 9, 0x1E);
  for (size_t chunk : {size_t{1} << 20, size_t{1}}) {
    StringSource src{gz, chunk};
    std::string out = "kept:";
    EXPECT_EQ(Gunzip(src.Source(), 1 << 20, out), GunzipEnd::kComplete);
    EXPECT_EQ(out, "kept:hello, world\n" + std::string(kPara) + Pattern());
  }
}

TEST(GzipTest, StopsAtTheLimitWithoutReadingFurther) {
  const std::string pattern = Pattern();
  const std::string gz = Gz(pattern);
  for (size_t limit :
       {size_t{0}, size_t{1}, size_t{299}, size_t{1000}, pattern.size() - 1}) {
    StringSource src{gz, 1};
    // What the output held before does not count against the limit.
    std::string out = "kept:";
    EXPECT_EQ(Gunzip(src.Source(), limit, out), GunzipEnd::kLimit) << limit;
    EXPECT_EQ(out, "kept:" + pattern.substr(0, limit)) << limit;
    EXPECT_LT(src.pos, gz.size() - 8) << limit;  // the trailer stays unread
  }
  // A limit equal to the decoded size is not reached early; a second member
  // beyond it is.
  EXPECT_EQ(Decode(gz, pattern.size()).end, GunzipEnd::kComplete);
  Decoded two = Decode(gz + Gz("more"), pattern.size());
  EXPECT_EQ(two.end, GunzipEnd::kLimit);
  EXPECT_EQ(two.out, pattern);
}

TEST(GzipTest, BombStopsAtTheLimitAfterLittleInput) {
  // 64 MiB of zeros in some 64 KiB of gzip: the decoder stops at 1 MiB,
  // having read about a 64th of the input.
  const size_t size = size_t{64} << 20;
  const std::string zeros(64 * 1024, '\0');
  const std::string gz =
      Member(Deflate(zeros, size), Crc(zeros, size / zeros.size()), size);
  StringSource src{gz, 512};
  std::string out;
  EXPECT_EQ(Gunzip(src.Source(), 1 << 20, out), GunzipEnd::kLimit);
  EXPECT_EQ(out.size(), size_t{1} << 20);
  EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
  EXPECT_LT(src.pos, gz.size() / 16) << gz.size();
}

TEST(GzipTest, CutInputKeepsWhatWasDecoded) {
  EXPECT_EQ(Decode("").end, GunzipEnd::kTruncated);
  const std::string para = kPara;
  const std::string gz = Gz(para);
  size_t longest = 0;
  for (size_t cut = 0; cut < gz.size(); ++cut) {
    Decoded d = Decode(gz.substr(0, cut));
    EXPECT_EQ(d.end, GunzipEnd::kTruncated) << cut;
    EXPECT_EQ(d.out, para.substr(0, d.out.size())) << cut;
    EXPECT_GE(d.out.size(), longest) << cut;
    longest = d.out.size();
  }
  // Cut in the trailer: all of the text arrived.
  EXPECT_EQ(longest, para.size());
  // A complete member followed by part of the next one.
  const std::string two = gz + gz;
  Decoded d = Decode(two.substr(0, gz.size() + 5));
  EXPECT_EQ(d.end, GunzipEnd::kTruncated);
  EXPECT_EQ(d.out, para);
}

// Writes a DEFLATE bit stream: plain fields least significant bit first,
// Huffman codes most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  std::string Done() const { return bytes_; }

 private:
  void Bit(uint32_t b) {
    if (count_ % 8 == 0) bytes_ += '\0';
    bytes_.back() = static_cast<char>(bytes_.back() | (b << (count_ % 8)));
    ++count_;
  }
  std::string bytes_;
  int count_ = 0;
};

TEST(GzipTest, RejectsCorruptData) {
  const std::string hello = Gz("hello, world\n");
  const std::string stored = Gz(kPara, 0);
  const std::string named = Gz(kPara, 9, 0x02);
  auto with = [](std::string s, size_t at, char c) {
    s[at] = c;
    return s;
  };
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5A);
    return s;
  };
  // A fixed block: literal 'a', then a match 3 bytes long from 2 back,
  // which is before the start of the data.
  BitWriter bw;
  bw.Bits(1, 1);           // final block
  bw.Bits(1, 2);           // fixed codes
  bw.Code(0x30 + 'a', 8);  // literal 'a'
  bw.Code(1, 7);           // length code 257: 3 bytes
  bw.Code(1, 5);           // distance code 1: 2 back
  bw.Code(0, 7);           // end of block
  const std::string far_back = Member(bw.Done(), 0, 0);
  // The same text in zlib's own wrapper, not gzip's.
  uLongf zlen = compressBound(13);
  std::string zlib_data(zlen, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib_data.data()), &zlen,
                     reinterpret_cast<const Bytef*>("hello, world\n"), 13),
            Z_OK);
  zlib_data.resize(zlen);

  struct Case {
    const char* name;
    std::string data;
    std::string decoded;  // what stays decoded before the fault
  };
  const Case cases[] = {
      {"not gzip", "plain text, not gzip at all", ""},
      {"zlib wrapper", zlib_data, ""},
      {"bad magic", with(hello, 1, '\x8c'), ""},
      {"method other than deflate", with(hello, 2, '\x07'), ""},
      {"reserved flag", with(hello, 3, '\x20'), ""},
      {"header checksum mismatch", flip(named, 10), ""},
      {"block type 3", with(hello, 10, '\x07'), ""},
      {"stored length check", with(stored, 13, '\x00'), ""},
      {"crc mismatch", with(hello, hello.size() - 8, '\x00'), "hello, world\n"},
      {"length mismatch", with(hello, hello.size() - 4, '\x0e'),
       "hello, world\n"},
      {"trailing garbage", hello + "garbage", "hello, world\n"},
      {"distance before the start", far_back, "a"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1} << 20, size_t{1}}) {
      Decoded d = Decode(c.data, 1 << 20, chunk);
      EXPECT_EQ(d.end, GunzipEnd::kCorrupt) << c.name << " chunk " << chunk;
      EXPECT_EQ(d.out, c.decoded) << c.name << " chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace fraymark

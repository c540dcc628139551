#include "gunzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fraymark {
namespace {

// Raw DEFLATE streams made by zlib, with the CRC-32 of their decoded text.
struct Deflated {
  std::string data;
  uint32_t crc;
};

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

// "hello, world\n" in one block of fixed Huffman codes.
const Deflated kHelloFixed{
    std::string("\xcb\x48\xcd\xc9\xc9\xd7\x51\x28\xcf\x2f\xca\x49\xe1\x02\x00",
                15),
    0xf4247453};
// kPara in one block of dynamic Huffman codes.
const Deflated kParaDynamic{
    std::string(
        "\x35\x50\x49\x52\xc4\x30\x0c\xfc\x4a\xdf\xb8\x0c\xf3\x0f\x28\x0a"
        "\x0e\xf0\x01\xc5\x56\x62\x17\x89\x94\xb2\x9c\x64\xf8\x3d\xb2\x0d"
        "\x47\x49\xad\xde\xbe\x12\xe3\xd8\x57\xa5\xc8\x05\x73\x96\x68\xa8"
        "\xbe\xa2\x18\x9f\x55\x9e\x0c\x46\x27\x47\x3f\xac\x6c\x37\x14\x26"
        "\xbf\x33\x85\x04\x15\x07\x19\xde\x0e\x42\xa4\x4a\xc8\x02\x72\xb0"
        "\xc4\x49\x1f\x37\xec\x39\x7c\x1b\xf4\xa8\x9d\xac\x70\xd0\x12\x9d"
        "\x66\xa3\x1a\x12\x1b\x1c\x86\x5d\xad\x0e\x2d\xe1\xab\xd1\xf9\xa0"
        "\x7d\x1e\x76\x60\x5c\xce\x1c\xba\xca\xeb\xe7\xc7\x7b\x53\xdf\x78"
        "\x9b\xb8\x64\x59\x70\x25\x1a\xdc\xff\xa8\x44\x8d\xd6\x2e\x2e\xcd"
        "\xae\x96\x3b\x5e\x2a\xca\x21\x86\x89\x2d\x47\xee\xe0\x85\x36\xbe"
        "\xe1\xfa\x73\xd1\x36\xb3\xae\x1e\xdc\xad\xce\x63\x1c\x39\x9b\x3f"
        "\xab\x54\xdc\xa0\x87\xfa\x91\x80\x9d\xcc\x1f\x2e\x75\xbd\xa0\xad"
        "\x24\x9a\xab\x17\xd6\x7e\x56\xb2\x8a\x90\x48\x16\xe7\x36\x1d\xf5"
        "\xf4\xa4\xc8\x86\xc8\x6b\x3e\xbb\x29\x95\xc0\xf7\x5f",
        221),
    0x5504f8df};
// Pattern() in dynamic blocks.
const Deflated kPatternDynamic{
    std::string(
        "\xed\xdc\xbb\x4a\x82\x01\x00\x40\xe1\x7f\xc8\x25\x84\xc4\x84\x40"
        "\x52\x14\x02\xbb\x20\x3a\xa6\x83\x3a\xb8\x04\x2e\x95\x41\x04\x11"
        "\x2d\x0d\x4d\x5a\x92\xa2\x46\x44\x11\x35\x59\xa2\x58\x91\x0e\xda"
        "\xd0\xcd\x20\x9a\x94\x02\x07\x29\x74\x08\x12\x31\x05\x0d\x83\x10"
        "\x8d\xc2\x21\xa4\xc6\x5e\xa1\xb6\x86\xf3\xbd\xc1\x79\x81\x23\xe8"
        "\x57\x0a\x63\x8f\x2e\xed\x57\xf5\xa9\x29\x1b\x3f\x96\xee\x8d\x94"
        "\x8e\x3c\x8b\x4b\xbb\xd9\xde\xe5\x96\x57\x5d\xb9\x08\x87\x4e\x8b"
        "\x72\xe7\xf3\x42\xd7\xf5\xea\xec\xe4\xdc\x7a\x4a\xec\x78\x5b\x1b"
        "\x6e\xdc\x9e\x25\xef\x3a\xe6\x43\x49\xc4\xf0\x9e\x8e\xed\x9f\x3c"
        "\xf4\xcc\xe7\x6c\xf5\x80\x5d\xa7\xd2\x58\xdd\x99\x81\x83\xa1\xfc"
        "\xd6\xb4\xc5\x34\xe1\xbf\xe9\xdb\xe8\x8e\x4f\x29\xbf\x3f\xbe\x95"
        "\x53\xf1\xee\x8d\xbe\x1b\xff\x84\xc9\x32\xbd\x95\x1f\x3a\x18\xc8"
        "\xb8\xad\x1a\x95\xce\x1e\xa8\xdb\x72\xf3\x3d\x0f\x27\xfb\xb1\xf4"
        "\xbb\x21\x22\x39\x34\x77\xee\x92\x67\xb7\x8d\xe1\xb5\x37\x87\x38"
        "\xb5\x3e\x37\x39\xbb\x7a\xdd\xb5\xf0\xec\x94\x17\x4f\x43\xe1\x8b"
        "\x8a\xda\xdb\x5a\xee\xcd\xee\x2e\x2d\x7a\x8e\x4a\x23\x7b\xd2\xe3"
        "\x71\x59\xf3\xa9\xfa\xa5\x75\x3d\x8e\x15\x56\xf4\xc2\x4b\xad\xdd"
        "\x3f\x73\xa9\x88\x8e\xbe\x9e\x6f\xfb\x36\x13\xe5\xc1\x1d\x51\xd0"
        "\xf8\x79\x7f\x75\x75\xff\x69\x0c\x8a\x76\x06\xcb\x89\x4d\xdf\xf6"
        "\xf9\xeb\x68\x54\x71\x39\xd3\xdf\xae\xbd\x08\x7f\x4d\xf7\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfe\x05\x81\x97\xde"
        "\xaf\xd3\x7f\x00",
        356),
    0x3ceb11f3};
// The first 100 bytes of kPara in one stored block.
const Deflated kParaStored{
    std::string(
        "\x01\x64\x00\x9b\xff\x54\x68\x65\x20\x75\x70\x6c\x6f\x61\x64\x65"
        "\x72\x20\x66\x69\x6e\x64\x73\x20\x74\x68\x65\x20\x61\x64\x64\x2d"
        "\x6f\x6e\x27\x73\x20\x73\x61\x76\x65\x64\x20\x66\x69\x6c\x65\x73"
        "\x2c\x20\x72\x65\x61\x64\x73\x20\x65\x61\x63\x68\x20\x6f\x6e\x65"
        "\x20\x61\x73\x20\x4c\x75\x61\x20\x64\x61\x74\x61\x20\x69\x6e\x20"
        "\x61\x20\x73\x61\x6e\x64\x62\x6f\x78\x2c\x20\x70\x69\x63\x6b\x73"
        "\x20\x6f\x75\x74\x20\x74\x68\x65\x20",
        105),
    0x75dcc930};

void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// One gzip member around `d`; `flags` adds the optional header fields.
std::string Member(const Deflated& d, size_t size, uint8_t flags = 0) {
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
  if (flags & 0x02) PutLe(s, 0xBEEF, 2);
  s += d.data;
  PutLe(s, d.crc, 4);
  PutLe(s, static_cast<uint32_t>(size), 4);
  return s;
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

TEST(GunzipTest, DecodesEveryBlockType) {
  struct Case {
    const char* name;
    const Deflated* deflated;
    std::string want;
  };
  const Case cases[] = {
      {"fixed", &kHelloFixed, "hello, world\n"},
      {"dynamic", &kParaDynamic, kPara},
      {"long distance", &kPatternDynamic, Pattern()},
      {"stored", &kParaStored, std::string(kPara, 100)},
  };
  for (const Case& c : cases) {
    std::string gz = Member(*c.deflated, c.want.size());
    // Whole, and one byte per read (state carried across reads).
    for (size_t chunk : {size_t{1} << 20, size_t{1}}) {
      Decoded d = Decode(gz, 1 << 20, chunk);
      EXPECT_EQ(d.end, GunzipEnd::kComplete) << c.name << " chunk " << chunk;
      EXPECT_EQ(d.out, c.want) << c.name << " chunk " << chunk;
    }
  }
}

TEST(GunzipTest, SkipsOptionalHeaderFields) {
  // FHCRC, FEXTRA, FNAME, FCOMMENT, one at a time and all together.
  for (uint8_t flags : {0x02, 0x04, 0x08, 0x10, 0x1E}) {
    Decoded d = Decode(Member(kParaDynamic, sizeof kPara - 1, flags));
    EXPECT_EQ(d.end, GunzipEnd::kComplete) << int{flags};
    EXPECT_EQ(d.out, kPara) << int{flags};
  }
}

TEST(GunzipTest, DecodesMembersInARow) {
  Decoded d = Decode(Member(kHelloFixed, 13) + Member(kParaStored, 100, 0x08) +
                     Member(kParaDynamic, sizeof kPara - 1));
  EXPECT_EQ(d.end, GunzipEnd::kComplete);
  EXPECT_EQ(d.out, "hello, world\n" + std::string(kPara, 100) + kPara);
}

TEST(GunzipTest, StopsAtTheLimitWithoutReadingFurther) {
  std::string pattern = Pattern();
  std::string gz = Member(kPatternDynamic, pattern.size());
  for (size_t limit :
       {size_t{0}, size_t{1}, size_t{299}, size_t{1000}, pattern.size() - 1}) {
    StringSource src{gz, 1};
    std::string out;
    EXPECT_EQ(Gunzip(src.Source(), limit, out), GunzipEnd::kLimit) << limit;
    EXPECT_EQ(out, pattern.substr(0, limit)) << limit;
    EXPECT_LT(src.pos, gz.size()) << limit;  // the trailer stays unread
  }
  // A limit equal to the decoded size is not reached early.
  EXPECT_EQ(Decode(gz, pattern.size()).end, GunzipEnd::kComplete);
}

TEST(GunzipTest, CutInputKeepsWhatWasDecoded) {
  std::string gz = Member(kParaDynamic, sizeof kPara - 1);
  std::string para = kPara;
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

TEST(GunzipTest, RejectsCorruptData) {
  std::string hello = Member(kHelloFixed, 13);
  std::string stored = Member(kParaStored, 100);
  auto with = [](std::string s, size_t at, char c) {
    s[at] = c;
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
  std::string far_back = Member({bw.Done(), 0}, 0);

  struct Case {
    const char* name;
    std::string data;
    std::string decoded;  // what stays decoded before the fault
  };
  const Case cases[] = {
      {"not gzip", "plain text, not gzip at all", ""},
      {"bad magic", with(hello, 1, '\x8c'), ""},
      {"method other than deflate", with(hello, 2, '\x07'), ""},
      {"reserved flag", with(hello, 3, '\x20'), ""},
      {"block type 3", with(hello, 10, '\x07'), ""},
      {"stored length check", with(stored, 13, '\x00'), ""},
      {"crc mismatch", with(hello, hello.size() - 8, '\x00'), "hello, world\n"},
      {"length mismatch", with(hello, hello.size() - 4, '\x0e'),
       "hello, world\n"},
      {"trailing garbage", hello + "garbage", "hello, world\n"},
      {"distance before the start", far_back, "a"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.data);
    EXPECT_EQ(d.end, GunzipEnd::kCorrupt) << c.name;
    EXPECT_EQ(d.out, c.decoded) << c.name;
  }
}

}  // namespace
}  // namespace fraymark

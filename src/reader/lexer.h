// The lexer of the direct reader: the tokens of a SavedVariables file as
// the interpreter's own lexer cuts them, read from the file piece by piece
// into one buffer that it scans in place (or from a table's text in
// memory). It declines (throws Declined) at anything the interpreter would
// treat as an error or as code, so that those texts stay the
// interpreter's. A Lexer is used by one thread; several lexers may read
// one file at once, each at offsets of its own.
#ifndef FRAYMARK_READER_LEXER_H_
#define FRAYMARK_READER_LEXER_H_

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "platform/sys.h"
#include "reader/readahead.h"

namespace fraymark::plain {

using Clock = std::chrono::steady_clock;

// Bytes read from the file at a time. The buffer grows past this only for
// a token (or a streamed table) that does not fit.
inline constexpr size_t kPieceSize = 256 << 10;
// The largest piece that is read ahead on a thread of its own.
inline constexpr size_t kMaxAheadPiece = 512 << 10;
// Thrown to decline the file; caught at the top of each read.
struct Declined {};
// Thrown when the file cannot be read; carries the error.
struct ReadFailed {
  Error error;
};

[[noreturn]] inline void Decline() { throw Declined{}; }

enum class Tok {
  kEof,
  kName,
  kString,
  kNumber,
  kNil,
  kTrue,
  kFalse,
  kLBrace,
  kRBrace,
  kLBracket,
  kRBracket,
  kAssign,
  kComma,
  kSemicolon,
  kMinus,
};

// What the lexer makes of each byte. kStop bytes end a run of plain
// characters inside a quoted string (the NUL too: the buffer's end is
// marked by one); kLongStop bytes inside a long bracket.
enum ByteFlag : uint8_t {
  kSpace = 1,
  kDigit = 2,
  kNameStart = 4,
  kStop = 8,
  kLongStop = 16,
  kLineStop = 32,
};

constexpr std::array<uint8_t, 256> MakeByteFlags() {
  std::array<uint8_t, 256> t{};
  for (int c : {' ', '\t', '\v', '\f', '\n', '\r'}) t[c] |= kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart;
  t['_'] |= kNameStart;
  for (int c : {'"', '\'', '\\', '\n', '\r', '\0'}) t[c] |= kStop;
  for (int c : {']', '[', '\n', '\r', '\0'}) t[c] |= kLongStop;
  for (int c : {'\n', '\r', '\0'}) t[c] |= kLineStop;
  return t;
}
inline constexpr std::array<uint8_t, 256> kByteFlags = MakeByteFlags();

inline bool Has(char c, uint8_t flag) {
  return (kByteFlags[static_cast<unsigned char>(c)] & flag) != 0;
}
inline bool IsDigit(char c) { return Has(c, kDigit); }
inline bool IsNameByte(char c) { return Has(c, kDigit | kNameStart); }

// A decimal or hexadecimal numeral, as the interpreter's lexer cuts it,
// read as the C library's strtod reads it (correctly rounded, overflow to
// infinity, underflow to zero); false for anything the interpreter would
// refuse or that is not one of these two shapes.
bool ParseNumeral(std::string_view s, double* out);

// Whether a name is one of Lua's reserved words other than nil, true and
// false (which are tokens of their own here).
bool IsReserved(std::string_view name);

// Tokens of a file read piece by piece, or of a table's text in memory.
// The lexer scans the bytes in its buffer in place; a NUL after the last
// byte read stops every scan there, so only a stop at a NUL checks whether
// more must be read. Reading more keeps the bytes from the current token's
// start (and from an open capture's start) in the buffer. A token's text
// stays valid until the next call of Next.
class Lexer {
 public:
  // `read_ahead`: whether a file larger than one piece is read ahead on a
  // thread of its own (Fill). `piece`: the bytes read at a time.
  Lexer(sys::InputFile* file, Clock::time_point deadline, bool read_ahead,
        size_t piece = kPieceSize)
      : file_(file),
        deadline_(deadline),
        piece_size_(piece),
        cap_(piece),
        read_ahead_(read_ahead) {
    buf_.reset(new char[cap_ + 1]);
    p_ = end_ = mark_ = begin_ = buf_.get();
    buf_[0] = '\0';
  }

  // Over `text`, a whole table constructor, which must outlive the lexer.
  explicit Lexer(const std::string& text)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        mark_(text.data()),
        eof_(true) {}

  // Skips a first line that starts with '#', as the interpreter's file
  // loader does, and reads the first token.
  void Start();

  Tok tok() const { return tok_; }
  std::string_view text() const { return text_; }
  double number() const { return number_; }

  // Where in the file the current token starts. A long string's body
  // drops what it has copied from the buffer as it goes, so its start is
  // taken when the token begins.
  uint64_t TokenOffset() const {
    if (long_token_) return long_start_;
    return read_ - static_cast<uint64_t>(end_ - mark_);
  }
  sys::InputFile* file() const { return file_; }
  uint64_t file_size() const { return file_->size(); }
  Clock::time_point deadline() const { return deadline_; }

  // Whether SeekTo may be called: a file read without a thread of its own.
  bool CanSeek() const { return file_ != nullptr && !read_ahead_; }

  // Reads on from byte `offset` of the file, which is the start of a token,
  // with nothing kept from before, and reads that token. `positional`: with
  // InputFile::ReadAt from then on, which leaves where the file's Read goes
  // on to the thread that reads there.
  void SeekTo(uint64_t offset, bool positional);

  // The blanks between the line break before the current token and the
  // token, when the buffer still holds them and the line break; false when
  // it does not, or when something else comes before the token on its line.
  bool LineIndent(std::string* indent) const;

  void Next();

  // At a "[" token: when a quoted string without escapes follows, then
  // "]" and "=", as the game writes every key, reads them all and gives
  // true; text() is then the key, valid until the next call of Next, which
  // reads the field's value. Otherwise reads nothing and gives false, and
  // the tokens are read one by one.
  bool QuotedKey();

  // Whether the file changed while it was read (checked at the end, once
  // the reading thread is gone).
  bool Changed();

  // Keeps the text from the current token, a '{', in the buffer until
  // Captured is called, however much more is read meanwhile.
  void BeginCapture() {
    capture_ = mark_;
    capturing_ = true;
  }
  // The text from the capture's '{' to the current token, its '}', both
  // included. Valid until the next call of Next.
  std::string_view Captured() {
    capturing_ = false;
    return std::string_view(capture_, static_cast<size_t>(p_ - capture_));
  }

 private:
  void Single(const char* p, Tok t) {
    p_ = p + 1;
    tok_ = t;
  }

  // Where p_, mark_ and the capture stand from the first kept byte.
  struct Offsets {
    size_t p = 0;
    size_t mark = 0;
    size_t capture = 0;
  };

  // Reads more of the file behind what the buffer holds. The bytes from
  // the current token's start (mark_), or from the capture's when one is
  // open, stay: they move to the front of the buffer that holds the next
  // piece, and p_, mark_ and the capture move with them. The first piece is
  // read here; when the file holds more, the rest is read ahead on a thread
  // of its own. False at the end of the file.
  bool Fill();

  // Fill for the first piece, and for a file that has no more than it held
  // at the start: reads into the lexer's own buffer, behind the kept bytes.
  bool FillInPlace(const char* keep, size_t kept, const Offsets& at);

  Offsets OffsetsFrom(const char* keep) const {
    return {static_cast<size_t>(p_ - keep), static_cast<size_t>(mark_ - keep),
            capturing_ ? static_cast<size_t>(capture_ - keep) : 0};
  }

  // Puts p_, mark_ and the capture at their offsets from `base`, where the
  // kept bytes now start.
  void Rebase(const Offsets& at, char* base) {
    p_ = base + at.p;
    mark_ = base + at.mark;
    if (capturing_) capture_ = base + at.capture;
  }

  // Gives back the read-ahead buffer that the lexer scans, if it scans one.
  void ReleaseBuffer();

  // Whether `n` bytes from `*p` (at or after mark_) are in the buffer,
  // reading more when they are not; `*p` moves with the buffer.
  bool Ensure(const char*& p, size_t n);

  // The first byte from `p` that is not white space; at the latest the NUL
  // at the buffer's end. The game indents each line with tabs, so longer
  // runs are skipped 16 bytes at a time with SSE2.
  const char* SkipSpace(const char* p) const;

  // At a NUL that a scan inside a string or long bracket stopped at:
  // false when it is a byte of the text; when it marks the buffer's end,
  // reads more (`p` moves with the buffer) and gives true, or declines at
  // the file's end, where the token is unfinished.
  bool RefillInsideToken(const char*& p);

  // Skips a line break at `p`: "\n", "\r", "\n\r" or "\r\n" count as one.
  const char* SkipLineBreak(const char* p);

  // At a bracket `*p` (the token's start, mark_): counts the '=' after it
  // and leaves `*p` on the byte after them.
  int CountLevel(const char** p);

  // After "--": a long comment when a long bracket opens, else the rest of
  // the line. Returns where lexing goes on.
  const char* SkipComment(const char* p);

  // The body of a long string or comment of `level` from `p`, after its
  // opening bracket, up to and past the closing one, which it returns. A
  // first line break is dropped, every line break is kept as "\n", and an
  // opening "[[" inside a level-0 bracket is the interpreter's error
  // (nesting), so declined. Kept in scratch_ when `keep`.
  const char* ReadLong(const char* p, int level, bool keep);

  // The first byte from `p` that a quoted string stops at (kStop); at the
  // latest the NUL at the buffer's end. 16 bytes at a time with SSE2.
  const char* ScanQuoted(const char* p) const;

  // A quoted string from its opening quote at `p` (mark_). Text without
  // escapes is handed out in place; escapes are decoded into scratch_.
  void ReadQuoted(const char* p);

  // One escape sequence from `p`, after its backslash, appended to
  // scratch_; returns where the string goes on.
  const char* ReadEscape(const char* p);

  // The end of the token from mark_ that `scan` finds (it gives where it
  // stops); when it stops at the buffer's end, more is read and the token
  // scanned again from its start.
  template <typename Scan>
  const char* ScanToken(Scan scan);

  // A numeral from mark_, cut as the interpreter's lexer cuts it: digits
  // and points, an exponent mark with its sign, then any letters, digits
  // and '_'.
  void ReadNumeral();

  void ReadName();

  sys::InputFile* file_ = nullptr;
  Clock::time_point deadline_{};
  size_t piece_size_ = kPieceSize;
  std::unique_ptr<char[]> buf_;  // the lexer's own buffer
  size_t cap_ = 0;
  uint64_t read_ = 0;  // where in the file end_ stands
  bool read_ahead_ = false;
  bool positional_ = false;  // reads with ReadAt
  std::unique_ptr<ReadAhead> ahead_;
  char* piece_ = nullptr;        // the read-ahead buffer scanned, if one is
  const char* begin_ = nullptr;  // the first byte the buffer holds
  const char* p_ = nullptr;      // the next byte to read
  const char* end_ = nullptr;    // past the last byte read; a NUL is there
  const char* mark_ = nullptr;   // the current token's start; in a long
                                 // string, its first byte not yet copied
  const char* capture_ = nullptr;
  bool capturing_ = false;
  bool eof_ = false;
  bool long_token_ = false;  // the current token is a long string
  uint64_t long_start_ = 0;  // where it starts in the file
  Tok tok_ = Tok::kEof;
  std::string_view text_;
  std::string scratch_;
  double number_ = 0;
};

// The hot path of the lexer, inline so that the table rules, which read
// every byte through it, compile it into their loops.

inline void Lexer::Next() {
  const char* p = p_;
  long_token_ = false;
  for (;;) {
    p = SkipSpace(p);
    mark_ = p;
    switch (*p) {
      case '\0':
        if (p != end_) Decline();  // a NUL byte outside a string
        p_ = p;
        if (!Fill()) {
          tok_ = Tok::kEof;
          return;
        }
        p = p_;
        continue;
      case '-':
        if (!Ensure(p, 2) || p[1] != '-') {
          p_ = p + 1;
          tok_ = Tok::kMinus;
          return;
        }
        p = SkipComment(p + 2);
        continue;
      case '{':
        return Single(p, Tok::kLBrace);
      case '}':
        return Single(p, Tok::kRBrace);
      case ']':
        return Single(p, Tok::kRBracket);
      case ',':
        return Single(p, Tok::kComma);
      case ';':
        return Single(p, Tok::kSemicolon);
      case '=':
        if (Ensure(p, 2) && p[1] == '=') Decline();  // the operator ==
        return Single(p, Tok::kAssign);
      case '"':
      case '\'':
        ReadQuoted(p);
        return;
      case '[': {
        const int level = CountLevel(&p);
        if (*p == '[' && p != end_) {
          long_start_ = read_ - static_cast<uint64_t>(end_ - mark_);
          ReadLong(p + 1, level, /*keep=*/true);
          long_token_ = true;
          tok_ = Tok::kString;
          return;
        }
        if (level > 0) Decline();  // "invalid long string delimiter"
        p_ = mark_ + 1;
        tok_ = Tok::kLBracket;
        return;
      }
      case '.':
        // A numeral; '..', '...' or a lone '.' are not plain data.
        if (!Ensure(p, 2) || !IsDigit(p[1])) Decline();
        ReadNumeral();
        return;
      default:
        if (IsDigit(*p)) {
          ReadNumeral();
          return;
        }
        if (Has(*p, kNameStart)) {
          ReadName();
          return;
        }
        Decline();  // an operator, or a byte no token starts with
    }
  }
}

inline bool Lexer::QuotedKey() {
  const char* p = p_;
  if (*p != '"') return false;
  const char* close = ScanQuoted(p + 1);
  if (*close != '"' || close[1] != ']') return false;
  const char* q = SkipSpace(close + 2);
  if (*q != '=' || q[1] == '=' || q + 1 == end_) return false;
  text_ = std::string_view(p + 1, static_cast<size_t>(close - p - 1));
  tok_ = Tok::kAssign;
  p_ = q + 1;
  return true;
}

inline bool Lexer::Ensure(const char*& p, size_t n) {
  while (static_cast<size_t>(end_ - p) < n) {
    p_ = p;
    const bool more = Fill();
    p = p_;
    if (!more) return false;
  }
  return true;
}

inline const char* Lexer::SkipSpace(const char* p) const {
  if (!Has(*p, kSpace)) return p;
  ++p;
  if (!Has(*p, kSpace)) return p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end_ - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
        _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    const unsigned other =
        static_cast<unsigned>(_mm_movemask_epi8(blank)) ^ 0xffffu;
    if (other != 0) {
      p += std::countr_zero(other);
      break;  // \v and \f, which this does not take, are left below
    }
    p += 16;
  }
#endif
  while (Has(*p, kSpace)) ++p;
  return p;
}

inline bool Lexer::RefillInsideToken(const char*& p) {
  if (p != end_) return false;
  p_ = p;
  if (!Fill()) Decline();
  p = p_;
  return true;
}

inline const char* Lexer::SkipLineBreak(const char* p) {
  Ensure(p, 2);
  const char first = *p++;
  if ((*p == '\n' || *p == '\r') && *p != first && p != end_) ++p;
  return p;
}

inline int Lexer::CountLevel(const char** p) {
  mark_ = *p;
  size_t k = 1;
  const char* at = *p;
  while (Ensure(at, k + 1) && at[k] == '=') ++k;
  *p = at + k;
  return static_cast<int>(k - 1);
}

inline const char* Lexer::ScanQuoted(const char* p) const {
#if defined(__SSE2__)
  const __m128i dq = _mm_set1_epi8('"');
  const __m128i sq = _mm_set1_epi8('\'');
  const __m128i bs = _mm_set1_epi8('\\');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  while (end_ - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, bs));
    hit = _mm_or_si128(
        hit, _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, nul));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (!Has(*p, kStop)) ++p;
  return p;
}

inline void Lexer::ReadQuoted(const char* p) {
  const char quote = *p;
  size_t run_at = 1;  // where the text not yet in scratch_ starts
  bool spilled = false;
  ++p;
  for (;;) {
    p = ScanQuoted(p);
    const char c = *p;
    if (c == quote) {
      const char* run = mark_ + run_at;
      if (spilled) {
        scratch_.append(run, p);
        text_ = scratch_;
      } else {
        text_ = std::string_view(run, static_cast<size_t>(p - run));
      }
      p_ = p + 1;
      tok_ = Tok::kString;
      return;
    }
    if (c == '"' || c == '\'') {  // the other quote: a plain character
      ++p;
      continue;
    }
    if (c == '\0') {
      if (!RefillInsideToken(p)) ++p;  // a NUL byte of the string
      continue;
    }
    if (c != '\\') Decline();  // a line break: unfinished
    if (!spilled) scratch_.clear();
    spilled = true;
    scratch_.append(mark_ + run_at, p);
    p = ReadEscape(p + 1);
    run_at = static_cast<size_t>(p - mark_);
  }
}

template <typename Scan>
const char* Lexer::ScanToken(Scan scan) {
  for (;;) {
    const char* q = scan(mark_);
    if (q != end_) return q;
    p_ = q;
    if (!Fill()) return p_;
  }
}

inline void Lexer::ReadNumeral() {
  // Most numerals are up to 15 decimal digits, exact as a double: read
  // in one go when one ends inside the buffer.
  {
    const char* q = mark_;
    uint64_t v = 0;
    while (IsDigit(*q)) v = v * 10 + static_cast<uint64_t>(*q++ - '0');
    if (q != mark_ && q - mark_ <= 15 && q != end_ && *q != '.' &&
        !IsNameByte(*q)) {
      number_ = static_cast<double>(v);
      p_ = q;
      tok_ = Tok::kNumber;
      return;
    }
  }
  const char* q = ScanToken([](const char* q) {
    while (IsDigit(*q) || *q == '.') ++q;
    if (*q == 'e' || *q == 'E') {
      ++q;
      if (*q == '+' || *q == '-') ++q;
    }
    while (IsNameByte(*q)) ++q;
    return q;
  });
  const std::string_view s(mark_, static_cast<size_t>(q - mark_));
  p_ = q;
  tok_ = Tok::kNumber;
  if (!ParseNumeral(s, &number_)) Decline();  // malformed
}

inline void Lexer::ReadName() {
  const char* q = ScanToken([](const char* q) {
    while (IsNameByte(*q)) ++q;
    return q;
  });
  text_ = std::string_view(mark_, static_cast<size_t>(q - mark_));
  p_ = q;
  tok_ = Tok::kName;
  if (text_ == "nil") {
    tok_ = Tok::kNil;
  } else if (text_ == "true") {
    tok_ = Tok::kTrue;
  } else if (text_ == "false") {
    tok_ = Tok::kFalse;
  } else if (IsReserved(text_)) {
    Decline();
  }
}

}  // namespace fraymark::plain

#endif  // FRAYMARK_READER_LEXER_H_

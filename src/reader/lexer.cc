#include "reader/lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/ascii.h"
#include "reader/luaconv.h"

namespace fraymark::plain {
namespace {

bool IsHexDigit(char c) { return IsAsciiHexDigit(c); }

}  // namespace

// A decimal or hexadecimal numeral, as the interpreter's lexer cuts it,
// read as the C library's strtod reads it (correctly rounded, overflow to
// infinity, underflow to zero); false for anything the interpreter would
// refuse or that is not one of these two shapes.
bool ParseNumeral(std::string_view s, double* out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::string_view digits = s.substr(2);
    if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return false;
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), *out,
                        std::chars_format::hex);
    if (ec == std::errc::result_out_of_range) {
      *out = HUGE_VAL;
      return true;
    }
    return ec == std::errc() && end == digits.data() + digits.size();
  }
  // digits [. digits] [(e|E) [+|-] digits], with a digit before or after
  // the point.
  size_t i = 0;
  size_t mantissa_digits = 0;
  int64_t point_shift = 0;  // decimal exponent of the first significant digit
  bool seen_significant = false;
  bool after_point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (after_point) return false;
      after_point = true;
    } else if (IsDigit(c)) {
      ++mantissa_digits;
      if (c != '0') seen_significant = true;
      if (seen_significant && !after_point) ++point_shift;
      if (!seen_significant && after_point) --point_shift;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return false;
  int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!IsDigit(s[i])) return false;
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000);
    }
    if (negative) exponent = -exponent;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: where the first significant
    // digit stands tells which.
    *out = point_shift + exponent > 0 ? HUGE_VAL : 0.0;
    return true;
  }
  return ec == std::errc() && end == s.data() + s.size();
}

// Whether a name is one of Lua's reserved words other than nil, true and
// false (which are tokens of their own here).
bool IsReserved(std::string_view name) {
  static constexpr std::string_view kReserved[] = {
      "and", "break",    "do",     "else", "elseif", "end",
      "for", "function", "if",     "in",   "local",  "not",
      "or",  "repeat",   "return", "then", "until",  "while"};
  if (name.size() < 2 || name.size() > 8) return false;
  for (std::string_view word : kReserved) {
    if (word == name) return true;
  }
  return false;
}

void Lexer::Start() {
  const char* p = p_;
  if (Ensure(p, 1) && *p == '#') {
    // Up to the first "\n", which is then white space.
    for (;;) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end_ - p));
      if (nl != nullptr) {
        p = static_cast<const char*>(nl);
        break;
      }
      mark_ = p_ = end_;
      if (!Fill()) break;
      p = p_;
    }
    p_ = p;
  }
  Next();
}

void Lexer::SeekTo(uint64_t offset, bool positional) {
  positional_ = positional;
  if (!positional_) {
    if (Status st = file_->Seek(offset); !st) {
      throw ReadFailed{std::move(st.error())};
    }
  }
  capturing_ = false;
  p_ = end_ = mark_ = begin_ = buf_.get();
  buf_[0] = '\0';
  read_ = offset;
  eof_ = false;
  Next();
}

bool Lexer::LineIndent(std::string* indent) const {
  const char* q = mark_;
  while (q > begin_ && (q[-1] == '\t' || q[-1] == ' ')) --q;
  if (q == begin_ || q[-1] != '\n') return false;
  indent->assign(q, mark_);
  return true;
}

bool Lexer::Changed() {
  if (file_ == nullptr) return false;
  piece_ = nullptr;
  ahead_.reset();
  return file_->ChangedWhileRead();
}

bool Lexer::Fill() {
  if (eof_) return false;
  if (Clock::now() > deadline_) {
    throw ReadFailed{Error(std::string(kTimeLimitExceeded))};
  }
  const char* keep = capturing_ ? std::min(capture_, mark_) : mark_;
  const size_t kept = static_cast<size_t>(end_ - keep);
  // Taken while `keep` points into live memory: the buffer that holds it
  // may be freed, or handed back to the reading thread, below.
  const Offsets at = OffsetsFrom(keep);
  if (ahead_ == nullptr &&
      (!read_ahead_ || read_ == 0 || read_ >= file_->size())) {
    return FillInPlace(keep, kept, at);
  }
  if (ahead_ == nullptr) {
    // Larger pieces for a larger file: each piece wakes the reading
    // thread once, which costs more than reading it.
    const size_t piece = static_cast<size_t>(
        std::clamp<uint64_t>(file_->size() / 32, kPieceSize, kMaxAheadPiece));
    ahead_ = std::make_unique<ReadAhead>(file_, piece, kPieceSize / 4,
                                         /*buffers=*/2);
  }
  Result<ReadAhead::Piece> piece = ahead_->Next();
  if (!piece) throw ReadFailed{std::move(piece.error())};
  if (piece->size == 0) {
    eof_ = true;
    return false;
  }
  read_ += piece->size;
  char* base;
  if (kept <= ahead_->head_room()) {
    // The kept bytes go into the head room before the piece.
    base = piece->data - kept;
    std::memcpy(base, keep, kept);
    ReleaseBuffer();
    buf_.reset();
    cap_ = 0;
    piece_ = piece->data;
  } else {
    // More must stay than the head room holds: a buffer of the lexer's
    // own, with the kept bytes and the piece.
    const size_t cap = kept + piece->size;
    std::unique_ptr<char[]> own(new char[cap + 1]);
    std::memcpy(own.get(), keep, kept);
    std::memcpy(own.get() + kept, piece->data, piece->size);
    ahead_->Return(piece->data);
    ReleaseBuffer();
    buf_ = std::move(own);
    cap_ = cap;
    base = buf_.get();
  }
  Rebase(at, base);
  begin_ = base;
  end_ = base + kept + piece->size;
  base[kept + piece->size] = '\0';
  return true;
}

bool Lexer::FillInPlace(const char* keep, size_t kept, const Offsets& at) {
  char* base;
  if (cap_ - kept < std::max<size_t>(piece_size_ / 2, 1)) {
    // What must stay fills most of the buffer (or all of a buffer of one
    // byte, which would otherwise read nothing and end the file): a larger
    // one.
    const size_t cap = std::max(cap_ * 2, kept + piece_size_);
    std::unique_ptr<char[]> grown(new char[cap + 1]);
    std::memcpy(grown.get(), keep, kept);
    buf_ = std::move(grown);
    cap_ = cap;
    base = buf_.get();
  } else {
    base = buf_.get();
    if (kept > 0) std::memmove(base, keep, kept);
  }
  Rebase(at, base);
  begin_ = base;
  char* end = base + kept;
  end_ = end;
  *end = '\0';
  Result<size_t> n = positional_ ? file_->ReadAt(end, cap_ - kept, read_)
                                 : file_->Read(end, cap_ - kept);
  if (!n) throw ReadFailed{std::move(n.error())};
  read_ += *n;
  end_ = end + *n;
  *(end + *n) = '\0';
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

void Lexer::ReleaseBuffer() {
  if (piece_ != nullptr) ahead_->Return(piece_);
  piece_ = nullptr;
}

const char* Lexer::SkipComment(const char* p) {
  mark_ = p;
  if (Ensure(p, 1) && *p == '[') {
    const char* q = p;
    const int level = CountLevel(&q);
    if (*q == '[' && q != end_) return ReadLong(q + 1, level, false);
    p = q;
  }
  for (;;) {
    while (!Has(*p, kLineStop)) ++p;
    if (*p != '\0') return p;
    if (p != end_) {
      ++p;
      continue;
    }
    mark_ = p_ = p;
    if (!Fill()) return p_;
    p = p_;
  }
}

const char* Lexer::ReadLong(const char* p, int level, bool keep) {
  if (keep) scratch_.clear();
  mark_ = p;
  Ensure(p, 1);
  if ((*p == '\n' || *p == '\r') && p != end_) p = SkipLineBreak(p);
  for (;;) {
    const char* run = p;
    while (!Has(*p, kLongStop)) ++p;
    if (keep) scratch_.append(run, p);
    mark_ = p;  // everything before is in scratch_ or not needed
    const char c = *p;
    if (c == '\0') {
      if (!RefillInsideToken(p)) {
        if (keep) scratch_ += '\0';
        ++p;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (keep) scratch_ += '\n';
      p = SkipLineBreak(p);
      continue;
    }
    const char* q = p;
    const int count = CountLevel(&q);
    p = mark_;  // the bracket, wherever reading more moved it
    const bool closing = *q == c && q != end_;
    if (closing && count == level && c == ']') {
      if (keep) {
        text_ = scratch_;
        tok_ = Tok::kString;
      }
      p_ = q + 1;
      return q + 1;
    }
    if (closing && count == level && level == 0) Decline();  // nesting
    // The bracket and its '=' are text; the byte after them is read anew.
    if (keep) scratch_.append(p, q);
    p = q;
  }
}

const char* Lexer::ReadEscape(const char* p) {
  Ensure(p, 3);
  if (p == end_) Decline();  // unfinished
  const char e = *p;
  char out;
  switch (e) {
    case 'a':
      out = '\a';
      break;
    case 'b':
      out = '\b';
      break;
    case 'f':
      out = '\f';
      break;
    case 'n':
      out = '\n';
      break;
    case 'r':
      out = '\r';
      break;
    case 't':
      out = '\t';
      break;
    case 'v':
      out = '\v';
      break;
    case '\n':
    case '\r':
      scratch_ += '\n';
      return SkipLineBreak(p);
    default:
      if (IsDigit(e)) {
        int value = 0;
        for (int i = 0; i < 3 && IsDigit(*p); ++i)
          value = value * 10 + (*p++ - '0');
        if (value > 255) Decline();  // "escape sequence too large"
        scratch_ += static_cast<char>(value);
        return p;
      }
      out = e;  // \\, \", \' and any other byte
  }
  scratch_ += out;
  return p + 1;
}

}  // namespace fraymark::plain

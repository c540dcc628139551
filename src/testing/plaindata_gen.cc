#include "testing/plaindata_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fraymark::testing {
namespace {

// Texts picked from; std::string_view so that NUL bytes count.
using namespace std::string_view_literals;

constexpr std::string_view kKeywords[] = {
    "and", "break",    "do",     "else", "elseif", "end",   "false",
    "for", "function", "if",     "in",   "local",  "nil",   "not",
    "or",  "repeat",   "return", "then", "true",   "until", "while"};

constexpr std::string_view kNames[] = {
    "a",        "x",          "_",           "matches", "matchId", "version",
    "settings", "FraymarkDB", "Fraymark_DB", "nil_",    "And",     "END",
    "elseif_",  "players",    "n",           "self",    "A1",      "_1",
    "__index",  "trueish",    "Matches",     "matches2"};

// Numerals, each valid in the form, at the boundaries of the rules: the
// largest positional key, 10^15 (integers below it), 2^53, overflow and
// underflow, denormals, -0, hexadecimal beyond 32 and 53 bits, and decimal
// texts that take correct rounding.
constexpr std::string_view kNumerals[] = {
    "0",
    "1",
    "-1",
    "2",
    "3",
    "49",
    "50",
    "51",
    "100",
    "67108863",
    "67108864",
    "67108865",
    "-67108863",
    "999999999999999",
    "1000000000000000",
    "-999999999999999",
    "-1000000000000000",
    "999999999999999.5",
    "999999999999998.9",
    "1e15",
    "1e14",
    "9007199254740991",
    "9007199254740992",
    "9007199254740993",
    "9007199254740995",
    "-9007199254740993",
    "18446744073709551615",
    "18446744073709551616",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775809",
    "1e400",
    "-1e400",
    "1e-400",
    "-1e-400",
    "1e308",
    "1.7976931348623157e308",
    "1.7976931348623158e308",
    "1.7976931348623159e308",
    "4.9406564584124654e-324",
    "2.4703282292062327e-324",
    "2.4703282292062328e-324",
    "2.2250738585072011e-308",
    "2.2250738585072014e-308",
    "1e-320",
    "-0",
    "-0.0",
    "0.0",
    "0e0",
    "0e-5",
    "0x0",
    "0x10",
    "0xff",
    "0XFF",
    "0xaBcD",
    "0x7fffffff",
    "0x80000000",
    "0xFFFFFFFF",
    "0x100000000",
    "0x1FFFFFFFFFFFFF",
    "0x20000000000001",
    "0xFFFFFFFFFFFFFFFF",
    "0x10000000000000000",
    "0x000000000000000001",
    "-0x10",
    "1.5e3",
    "1.5E+3",
    "15e-1",
    "1E2",
    "1e+0",
    "1e-0",
    "2.5e-3",
    ".5",
    "5.",
    "0.",
    ".0",
    "007",
    "00.5",
    "0009007199254740993",
    "0.1",
    "0.30000000000000004",
    "0.3",
    "3.0",
    "3.00000000000000000001",
    "2.9999999999999999999",
    "1.00000000000000011102230246251565404236316680908203125",
    "1.00000000000000011102230246251565404236316680908203124",
    "1.00000000000000011102230246251565404236316680908203126",
    "9007199254740993.0000000000000000001",
    "123456789012345678901234567890",
    "0.000000000000000000000000000000000000000000001",
    "123456789.123456789",
    "2.5",
    "-2.5",
    "1e22",
    "1e23",
    "8.98846567431158e307",
    "1e99999999999999999999",
    "1e-99999999999999999999",
    "0.0000e99999999999",
    "0e-99999999999999999999",
    "0xe",
    "0x1e",
    "0x1E5",
    "0000000000000000000000000000000000000000000000000001",
    "0.000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000024703282292062327208828439643411068"
    "6",
    "179769313486231570814527423731704356798070567525844996598917476803157260"
    "780028538760589558632766878171540458953514382464234321326889464182768467"
    "546703537516986049910576551282076245490090389328944075868508455133942304"
    "583236903222948165808559332123348274797826204144723168738177180919299881"
    "250404026184124858368",
};

// Keys of positional items and their neighbours, in several spellings of
// the same number.
constexpr std::string_view kNumberKeys[] = {"1",
                                            "2",
                                            "3",
                                            "0",
                                            "-1",
                                            "1.5",
                                            "3.0",
                                            "2e0",
                                            "0x2",
                                            "1e0",
                                            "0.5",
                                            "-0",
                                            "1e400",
                                            "-1e400",
                                            "49",
                                            "50",
                                            "51",
                                            "100",
                                            "101",
                                            "5e1",
                                            "0x33",
                                            "50.0",
                                            "67108864",
                                            "67108865",
                                            "1e15",
                                            "4",
                                            "9007199254740993",
                                            "1.0000000000000002",
                                            "0.99999999999999999999"};

constexpr std::string_view kNewlines[] = {"\n", "\r\n", "\r", "\n\r"};

// Near misses put where a value goes.
constexpr std::string_view kBadValues[] = {
    "y",
    "f()",
    "f{}",
    "f'x'",
    "- -1",
    "- 1",
    "-(1)",
    "(1)",
    "-\n1",
    "- --[[c]]1",
    "-",
    "-true",
    "-\"1\"",
    "-{}",
    "1 + 2",
    "\"a\" .. \"b\"",
    "1..2",
    "3..",
    "1e",
    "1e+",
    "0x",
    "0x1p4",
    "0x1P-2",
    "0x1e+5",
    "0x1E-2",
    "0x1.8",
    "1.2.3",
    "5.x",
    "1_000",
    "1e5x",
    ".",
    "...",
    "#x",
    "not nil",
    "nil nil",
    "true false",
    "function() end",
    "\"\\400\"",
    "\"\\256\"",
    "\"\\2555\"",
    "\"\\999\"",
    "\"abc\n\"",
    "\"abc\r\"",
    "\"abc",
    "'abc",
    "\"abc\\",
    "\"\\\n\n\"",
    "[[ a [[ b ]]",
    "[==[ abc ]=]",
    "[=",
    "[==x[ a ]==]",
    "{,}",
    "{;}",
    "{1,,2}",
    "{1;;2}",
    "{ [nil] = 1 }",
    "{ [y] = 1 }",
    "{ a.b = 1 }",
    "{ = 1 }",
    "{ [1] 2 }",
    "{ x = }",
    "{ end = 1 }",
    "{ nil = 1 }",
    "{ [1] = 1 = 2 }",
    "{ 1 2 }",
    "{ [] = 1 }",
    "{ [[x]] = 1 }",
    "{",
    "}",
    "{ 1 }}",
    "--[[ a [[ b ]] 1",
    "--[==[ a ]=] 1",
    "\xC3\xA9",
    "\x80",
    "{ \xff }",
    "\0"sv,
    "inf",
    "nan",
    "1 e5",
    "0x 1",
    "'a' 'b'",
    "x'y'",
    "{}{}",
    "{} .. {}",
    "true == true",
    "[[\n]] .. 1",
};

// Near misses put where a field goes.
constexpr std::string_view kBadFields[] = {
    "[nil] = 1",   "[nil] = nil", "[y] = 1", "a.b = 1",  "= 1",
    "[1] 2",       "x = ",        "end = 1", "nil = 1",  "[1] = 1 = 2",
    "[] = 1",      "[1],",        "f(1)",    "x y",      "[1]",
    "[\"a\"]",     "'a' = 1",     "1 = 2",   "[1] == 2", "x = 1 y = 2",
    "local x = 1", "...",
};

// Near misses put where a statement goes.
constexpr std::string_view kBadStatements[] = {
    ";;",
    ";",
    "; x = 1",
    "local x = 1",
    "a, b = 1, 2",
    "FraymarkDB, x = {}, 1",
    "do end",
    "return",
    "return 1",
    "x.y = 1",
    "x[1] = 2",
    "if true then end",
    "FraymarkDB.matches = {}",
    "print(\"x\")",
    "x = 1 = 2",
    "\xC3\xA9 = 1",
    "x\xC3\xA9 = 1",
    "x = ",
    "= 1",
    "FraymarkDB = { matches = { [nil] = 1 } }",
    "FraymarkDB = { matches = { { [nil] = 1 } } }",
    "x = { [nil] = 1 }",
    "x = y",
    "FraymarkDB = FraymarkDB",
    "FraymarkDB = {} FraymarkDB.matches = { 1 }",
    "x",
    "1 = 2",
    "[1] = 2",
    "goto x",
    "::x::",
    "break",
    "#! not the first line",
    "\0"sv,
    "x = 1\0"sv,
    "x = [[",
    "x = \"",
    "x = {",
    "--[[ unclosed",
    "--[=[ unclosed ]]",
    "x = 'a\\",
    "x = nil nil",
    "FraymarkDB = { matches = - { } }",
    "FraymarkDB = { matches = { 1, 2, 3 } } + 1",
    "FraymarkDB = { matches = { \"a\" \"b\" } }",
};

// Bytes that near-miss edits insert: the ones that make or break tokens.
constexpr char kEditBytes[] = {
    '-',  '[',    ']',    '=', '"', '\'', '{', '}', ',', ';', '\n',
    '\r', '\\',   '0',    'x', '.', 'e',  'E', '+', ' ', 'a', '#',
    '\0', '\xc3', '\x80', '1', '5', '(',  ')', 'z', '9', '_'};

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Whether a token starting with `b` right after a byte `a` would run into
// one token with it: words and numerals, "[[" (a long bracket), "--" (a
// comment), "==".
bool RunsTogether(char a, char b) {
  return (IsWordByte(a) && IsWordByte(b)) || (a == '[' && b == '[') ||
         (a == '-' && b == '-') || (a == '=' && b == '=');
}

// Nesting of generated plain data (FraymarkDB's table is level 1), and an
// estimate of the interpreter's registers that never falls short: both
// stay below where the direct reader may decline for being near the
// interpreter's own limits (200 syntax levels, 250 registers).
constexpr int kMaxDepth = 90;
constexpr int kMaxRegisters = 175;

// Writes Lua files. PlainFile is in the plain-data form; NearMissFile is
// one near miss of it. One generator makes one file.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // `first_line`: the file may start with a '#' line. Files made without
  // one join into a longer file of plain data.
  std::string PlainFile(bool first_line = true) {
    first_line_ = first_line;
    nodes_left_ = 20 + rng_.Below(rng_.Percent(10) ? 1500 : 250);
    File();
    return std::move(out_);
  }

  std::string NearMissFile() {
    const size_t kind = rng_.Below(20);
    if (kind < 16) {
      nodes_left_ = 20 + rng_.Below(200);
      if (kind < 7) {
        // Near misses put in while the file is made; at least one.
        near_miss_ = true;
        File();
        if (!injected_) Token(rng_.Pick(kBadStatements));
      } else if (kind < 11) {
        // Cut short anywhere.
        File();
        out_.resize(rng_.Below(out_.size() + 1));
      } else {
        File();
        Edit();
      }
      return std::move(out_);
    }
    if (kind < 18) return DeepFile();
    if (kind < 19) return rng_.Percent(50) ? WideFile() : RegisterFile();
    return FirstLineFile();
  }

  // ---- Tokens and what goes between them.

  // Appends `token` after an optional gap, with a blank between where the
  // two would otherwise run together.
  void Token(std::string_view token) {
    if (tight_) {
      tight_ = false;
    } else {
      Gap();
    }
    Join(token);
  }

  // Starts a line with `indent`, which the next token follows at once.
  void Line(std::string_view indent) {
    out_ += '\n';
    out_ += indent;
    tight_ = true;
  }

  void Join(std::string_view token) {
    if (!out_.empty() && !token.empty() &&
        RunsTogether(out_.back(), token[0])) {
      out_ += rng_.Percent(80) ? " " : "\t";
    }
    out_ += token;
  }

  // Blanks and comments, or nothing.
  void Gap() {
    if (rng_.Percent(45)) return;
    const size_t n = rng_.Percent(90) ? 1 : 1 + rng_.Below(4);
    for (size_t i = 0; i < n; ++i) {
      const size_t kind = rng_.Below(20);
      if (kind < 5) {
        out_ += ' ';
      } else if (kind < 6) {
        out_ += rng_.Percent(50) ? "\t" : "\n\t\t";
      } else if (kind < 9) {
        out_ += rng_.Pick(kNewlines);
      } else if (kind < 10) {
        out_ += rng_.Percent(50) ? '\v' : '\f';
      } else if (kind < 15) {
        out_ += ShortComment();
        out_ += rng_.Pick(kNewlines);
      } else {
        out_ += "--";
        out_ += LongBracket(/*comment=*/true);
      }
    }
  }

  // "--" and the rest of a line, without its line break. Its first bytes
  // are sometimes a bracket that does not open a long one.
  std::string ShortComment() {
    static constexpr std::string_view kStarts[] = {
        "", " ", "[", "[=", "[==x", "[ [", "[=x[", "-", "--", "]]", "[x"};
    std::string text = "--";
    text += rng_.Pick(kStarts);
    if (text == "--[" || text == "--[=") {
      // Must not be followed by '[' or '=' here.
      text += 'c';
    }
    const size_t n = rng_.Below(rng_.Percent(90) ? 20 : 200);
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(rng_.Below(256));
      if (c == '\n' || c == '\r') c = ' ';
      if (rng_.Percent(70)) c = static_cast<char>(' ' + rng_.Below(95));
      // A '[' first could open a long bracket.
      if (text.size() == 2 && c == '[') c = ' ';
      text += c;
    }
    return text;
  }

  // A long bracket of level 0 to 3: its opening, sometimes a first line
  // break (which the lexer drops), text that holds brackets of other
  // levels and line breaks of every kind, and its closing.
  std::string LongBracket(bool comment) {
    const size_t level = rng_.Below(rng_.Percent(80) ? 2 : 4);
    const std::string eq(level, '=');
    const std::string close = "]" + eq + "]";
    static constexpr std::string_view kFirst[] = {
        "", "", "", "\n", "\r", "\r\n", "\n\r", "\n\n", "\r\r", "\n\r\n"};
    const std::string_view first = rng_.Pick(kFirst);
    static constexpr std::string_view kPieces[] = {
        "text", " ",    "]",    "]]",   "]=]",  "]==]",     "]===]",
        "[[",   "[=[",  "[==[", "[",    "=",    "\\",       "\"",
        "'",    "\\n",  "--",   "\n",   "\r",   "\r\n",     "\n\r",
        "\n\n", "\r\r", "\t",   "\0"sv, "\xff", "\xc3\xa9", "]=",
        "=]",   "[=",   "\x01", "}",    "{",    "\\\n",     "]]]"};
    std::string content;
    for (int attempt = 0;; ++attempt) {
      content.clear();
      const size_t n = rng_.Below(rng_.Percent(90) ? 8 : 40);
      for (size_t i = 0; i < n; ++i) {
        if (rng_.Percent(30)) {
          const size_t m = 1 + rng_.Below(12);
          for (size_t j = 0; j < m; ++j) {
            content += static_cast<char>(rng_.Percent(90) ? 'a' + rng_.Below(26)
                                                          : rng_.Below(256));
          }
        } else {
          content += rng_.Pick(kPieces);
        }
      }
      // The closing must come only at the end, and level 0 must hold no
      // "[[" (the interpreter refuses it as nesting).
      const std::string whole = std::string(first) + content + close;
      const bool nests = level == 0 && whole.find("[[") != std::string::npos;
      if (!nests && whole.find(close) == whole.size() - close.size()) break;
      if (attempt > 20) {
        content = comment ? "c" : "s";
        break;
      }
    }
    return "[" + eq + "[" + std::string(first) + content + close;
  }

  // A short string in either quote, with every escape, and raw bytes that
  // are not line breaks.
  std::string ShortString() {
    const char quote = rng_.Percent(60) ? '"' : '\'';
    std::string s(1, quote);
    // After a decimal escape of fewer than three digits, a digit would
    // join it.
    bool short_decimal = false;
    auto put = [&](std::string_view piece) {
      if (short_decimal && !piece.empty() && piece[0] >= '0' &&
          piece[0] <= '9') {
        s += '.';
      }
      short_decimal = false;
      s += piece;
    };
    static constexpr std::string_view kEscapes[] = {
        "\\a",  "\\b", "\\f",  "\\n",  "\\r",    "\\t",    "\\v",  "\\\\",
        "\\\"", "\\'", "\\\n", "\\\r", "\\\r\n", "\\\n\r", "\\z",  "\\x",
        "\\q",  "\\?", "\\ ",  "\\[",  "\\\xc3", "\\\0"sv, "\\\t", "\\u"};
    static constexpr std::string_view kRaw[] = {"\0"sv,
                                                "\xff",
                                                "\x80",
                                                "\xc3\xa9",
                                                "\xe6\x97\xa5",
                                                "\t",
                                                "\v",
                                                "\f",
                                                "\x01",
                                                "\x1b",
                                                "\x7f",
                                                "]]",
                                                "[[",
                                                "--",
                                                "\xed\xa0\x80",
                                                "\xc0\xaf",
                                                "\xf4\x90\x80\x80",
                                                "\xfe"};
    const size_t n = rng_.Below(rng_.Percent(90) ? 8 : 60);
    for (size_t i = 0; i < n; ++i) {
      switch (rng_.Below(10)) {
        case 0:
        case 1:
        case 2: {
          std::string text;
          const size_t m = 1 + rng_.Below(10);
          for (size_t j = 0; j < m; ++j) {
            char c = static_cast<char>(' ' + rng_.Below(95));
            if (c == quote || c == '\\') c = 'q';
            text += c;
          }
          put(text);
          break;
        }
        case 3:
        case 4:
          put(rng_.Pick(kEscapes));
          break;
        case 5:
        case 6: {
          static constexpr int kCodes[] = {0,   1,   9,   10,  13,  48,  65,
                                           99,  100, 127, 128, 199, 200, 249,
                                           250, 254, 255, 34,  39,  92};
          const int code = rng_.Percent(50) ? rng_.Pick(kCodes)
                                            : static_cast<int>(rng_.Below(256));
          const int digits = code >= 100 ? 3 : code >= 10 ? 2 : 1;
          const int width = digits + static_cast<int>(rng_.Below(4 - digits));
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%0*d", width, code);
          put(buf);
          if (width == 3 && rng_.Percent(40)) {
            // Three digits end the escape: a digit after it is text.
            s += static_cast<char>('0' + rng_.Below(10));
          } else {
            short_decimal = width < 3;
          }
          break;
        }
        case 7:
          put(rng_.Pick(kRaw));
          break;
        case 8:
          put(quote == '"' ? "'" : "\"");
          break;
        default:
          put(rng_.Percent(50) ? "matches" : "1");
          break;
      }
    }
    s += quote;
    return s;
  }

  std::string StringToken() {
    return rng_.Percent(80) ? ShortString() : LongBracket(/*comment=*/false);
  }

  std::string Numeral() {
    std::string text;
    switch (rng_.Below(5)) {
      case 0:
      case 1:
        text = rng_.Pick(kNumerals);
        break;
      case 2: {
        // A whole number, sometimes with leading zeros or very long.
        const size_t digits = 1 + rng_.Below(rng_.Percent(80) ? 9 : 25);
        for (size_t i = 0; i < digits; ++i) {
          text += static_cast<char>('0' + rng_.Below(10));
        }
        break;
      }
      case 3: {
        // A decimal fraction with an exponent or without.
        const size_t whole = rng_.Below(rng_.Percent(80) ? 6 : 20);
        const size_t frac =
            rng_.Below(rng_.Percent(80) ? 6 : 30) + (whole == 0 ? 1 : 0);
        for (size_t i = 0; i < whole; ++i) {
          text += static_cast<char>('0' + rng_.Below(10));
        }
        if (frac > 0 || rng_.Percent(50)) text += '.';
        for (size_t i = 0; i < frac; ++i) {
          text += static_cast<char>('0' + rng_.Below(10));
        }
        if (rng_.Percent(50)) {
          text += rng_.Percent(50) ? 'e' : 'E';
          if (rng_.Percent(60)) text += rng_.Percent(50) ? '-' : '+';
          const size_t digits = 1 + rng_.Below(3);
          for (size_t i = 0; i < digits; ++i) {
            text += static_cast<char>('0' + rng_.Below(10));
          }
        }
        break;
      }
      default: {
        text = rng_.Percent(50) ? "0x" : "0X";
        const size_t digits = 1 + rng_.Below(rng_.Percent(70) ? 8 : 20);
        static constexpr char kHex[] = "0123456789abcdefABCDEF";
        for (size_t i = 0; i < digits; ++i) text += kHex[rng_.Below(22)];
        break;
      }
    }
    if (text[0] != '-' && rng_.Percent(20)) text.insert(0, "-");
    return text;
  }

  // A numeral for a key. In plain files, a positional key in FraymarkDB's
  // table stays below a thousand: a larger one in "matches" makes a list of
  // that many items, which costs the conversion budget (or passes it) and
  // is left to the interpreter. Elsewhere nothing is converted, so any key
  // goes.
  std::string KeyNumeral() {
    std::string text = Numeral();
    if (!near_miss_ && in_database_) {
      const double d = std::strtod(text.c_str(), nullptr);
      if (d >= 1000 && d <= 67108863 && d == std::floor(d)) text = "1.5";
    }
    return text;
  }

  std::string Name() {
    if (rng_.Percent(70)) return std::string(rng_.Pick(kNames));
    for (;;) {
      static constexpr char kFirst[] =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
      static constexpr char kRest[] =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
      std::string name(1, kFirst[rng_.Below(sizeof kFirst - 1)]);
      const size_t n = rng_.Below(10);
      for (size_t i = 0; i < n; ++i)
        name += kRest[rng_.Below(sizeof kRest - 1)];
      bool keyword = false;
      for (std::string_view k : kKeywords) keyword = keyword || k == name;
      if (!keyword) return name;
    }
  }

  // ---- Values and tables. `depth` is the nesting level a table made
  // there has.

  bool RoomForTable(int depth) const {
    return depth <= kMaxDepth && registers_ + 2 <= kMaxRegisters;
  }

  // Whether a positional item still fits: it holds a register until its
  // batch is stored.
  bool RoomForItem() const { return registers_ + 4 <= kMaxRegisters; }

  void ValueAt(int depth) {
    if (near_miss_ && rng_.Percent(2)) {
      Token(rng_.Pick(kBadValues));
      injected_ = true;
      return;
    }
    if (nodes_left_ > 0) --nodes_left_;
    const size_t r = rng_.Below(20);
    if (r < 2) {
      Token("nil");
    } else if (r < 4) {
      Token(rng_.Percent(50) ? "true" : "false");
    } else if (r < 9) {
      Token(Numeral());
    } else if (r < 14 || nodes_left_ == 0 || !RoomForTable(depth)) {
      Token(StringToken());
    } else {
      Table(depth);
    }
  }

  // A scalar, cheap to repeat in long lists.
  void Scalar() {
    switch (rng_.Below(8)) {
      case 0:
        Token("nil");
        break;
      case 1:
        Token("true");
        break;
      case 2:
      case 3:
        Token(Numeral());
        break;
      default:
        Token(ShortString());
        break;
    }
  }

  // A table constructor and its fields. Tracks the registers the
  // interpreter holds for it: its own, and one per positional item not yet
  // stored (they are stored 50 at a time).
  class Constructor {
   public:
    explicit Constructor(Generator* g) : g_(g) {
      g_->Token("{");
      ++g_->registers_;
    }
    ~Constructor() {
      if (fields_ > 0 && g_->rng_.Percent(30)) Separator();
      g_->Token("}");
      g_->registers_ -= 1 + pending_;
    }
    // Call before each field.
    void Field() {
      if (fields_++ > 0) Separator();
      if (pending_ == 50) {
        g_->registers_ -= pending_;
        pending_ = 0;
      }
    }
    // Call after a positional item.
    void Item() {
      ++pending_;
      ++g_->registers_;
    }
    int fields() const { return fields_; }

   private:
    void Separator() { g_->Token(g_->rng_.Percent(75) ? "," : ";"); }

    Generator* g_;
    int fields_ = 0;
    int pending_ = 0;
  };

  // One field of a table at `depth` whose constructor is `c`.
  void PositionalField(Constructor* c, int depth) {
    c->Field();
    ValueAt(depth + 1);
    c->Item();
  }

  void NamedField(Constructor* c, int depth, std::string_view name) {
    c->Field();
    Token(name);
    Token("=");
    ++registers_;
    ValueAt(depth + 1);
    --registers_;
  }

  // "[key] = value" with any key the form allows.
  void KeyedField(Constructor* c, int depth) {
    c->Field();
    Token("[");
    ++registers_;
    switch (rng_.Below(12)) {
      case 0:
      case 1:
      case 2:
        Token(rng_.Pick(kNumberKeys));
        break;
      case 3:
        Token(std::to_string(1 + rng_.Below(12)));
        break;
      case 4:
      case 5:
      case 6:
        Token(StringToken());
        break;
      case 7:
        Token(rng_.Percent(50) ? "true" : "false");
        break;
      case 8:
        if (RoomForTable(depth + 1)) {
          Table(depth + 1);
        } else {
          Token("false");
        }
        break;
      case 9:
        Token(rng_.Percent(50) ? "\"1\"" : "'matchId'");
        break;
      default:
        Token(KeyNumeral());
        break;
    }
    Token("]");
    Token("=");
    ++registers_;
    ValueAt(depth + 1);
    registers_ -= 2;
  }

  // A field that holds a near miss, sometimes, in a near-miss file.
  bool MaybeBadField(Constructor* c) {
    if (!near_miss_ || !rng_.Percent(2)) return false;
    c->Field();
    Token(rng_.Pick(kBadFields));
    injected_ = true;
    return true;
  }

  void Table(int depth) {
    const size_t kind = rng_.Below(14);
    if (kind < 1) {
      Constructor c(this);  // empty
    } else if (kind < 4) {
      MapTable(depth);
    } else if (kind < 7) {
      ListTable(depth);
    } else if (kind < 10) {
      MixedTable(depth);
    } else if (kind < 11) {
      BatchTable(depth);
    } else if (kind < 12) {
      ChainTable(depth);
    } else {
      MatchTable(depth);
    }
  }

  size_t FieldCount() {
    size_t n = rng_.Below(rng_.Percent(85) ? 6 : 20);
    return std::min(n, nodes_left_);
  }

  void MapTable(int depth) {
    Constructor c(this);
    const size_t n = FieldCount();
    for (size_t i = 0; i < n; ++i) {
      if (MaybeBadField(&c)) continue;
      if (rng_.Percent(60)) {
        // Names repeat now and then: the last write wins.
        NamedField(&c, depth, Name());
      } else {
        c.Field();
        Token("[");
        ++registers_;
        Token(rng_.Percent(80) ? ShortString() : "\"matchId\"");
        Token("]");
        Token("=");
        ValueAt(depth + 1);
        --registers_;
      }
    }
  }

  void ListTable(int depth) {
    Constructor c(this);
    const size_t n = FieldCount();
    for (size_t i = 0; i < n; ++i) {
      if (MaybeBadField(&c)) continue;
      if (rng_.Percent(12)) {
        // An explicit key among the items, near their positions.
        c.Field();
        Token("[");
        Token(std::to_string(1 + rng_.Below(n + 2)));
        Token("]");
        Token("=");
        ++registers_;
        ValueAt(depth + 1);
        --registers_;
      } else {
        if (!RoomForItem()) break;
        PositionalField(&c, depth);
      }
    }
  }

  void MixedTable(int depth) {
    Constructor c(this);
    const size_t n = FieldCount();
    for (size_t i = 0; i < n; ++i) {
      if (MaybeBadField(&c)) continue;
      switch (rng_.Below(3)) {
        case 0:
          if (!RoomForItem()) break;
          PositionalField(&c, depth);
          break;
        case 1:
          NamedField(&c, depth, Name());
          break;
        default:
          KeyedField(&c, depth);
          break;
      }
    }
  }

  // Positional items around the interpreter's batches of 50, with explicit
  // keys at and next to the batch edges written before, among and after
  // them, and nil items.
  void BatchTable(int depth) {
    static constexpr int kCounts[] = {49, 50, 51, 99, 100, 101, 150};
    static constexpr int kKeys[] = {1, 2, 49, 50, 51, 52, 99, 100, 101, 102};
    static constexpr int kPlaces[] = {0, 1, 48, 49, 50, 51, 99, 100, 101};
    // Up to 50 items wait in registers at once.
    const int n = std::min(rng_.Pick(kCounts), kMaxRegisters - registers_ - 4);
    if (n < 1) {
      Token("{}");
      return;
    }
    struct Explicit {
      int place;  // before this item
      int key;
    };
    std::vector<Explicit> keys;
    const size_t count = 1 + rng_.Below(4);
    for (size_t i = 0; i < count; ++i) {
      int place = rng_.Percent(70) ? rng_.Pick(kPlaces)
                                   : static_cast<int>(rng_.Below(n + 1));
      place = std::min(place, n);
      int key = rng_.Percent(70) ? rng_.Pick(kKeys)
                                 : static_cast<int>(rng_.Below(n + 3));
      if (rng_.Percent(10)) key = n;
      keys.push_back({place, key});
    }
    Constructor c(this);
    for (int i = 0; i <= n; ++i) {
      for (const Explicit& e : keys) {
        if (e.place != i) continue;
        c.Field();
        Token("[");
        // The same key in several spellings.
        const std::string k = std::to_string(e.key);
        switch (rng_.Below(6)) {
          case 0:
            Token(k + ".0");
            break;
          case 1: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%x", e.key);
            Token(buf);
            break;
          }
          case 2:
            Token(k + "e0");
            break;
          default:
            Token(k);
            break;
        }
        Token("]");
        Token("=");
        if (rng_.Percent(25)) {
          Token("nil");
        } else {
          Token("\"k" + k + "\"");
        }
      }
      if (i == n) break;
      c.Field();
      if (rng_.Percent(8)) {
        Token("nil");
      } else if (rng_.Percent(3) && RoomForTable(depth + 1)) {
        Table(depth + 1);
      } else if (rng_.Percent(50)) {
        Token(std::to_string(i + 1));
      } else {
        Scalar();
      }
      c.Item();
    }
    nodes_left_ -= std::min<size_t>(nodes_left_, 10);
  }

  // Tables nested in one another, up to the generator's deepest level,
  // through each kind of field, with fields beside them.
  void ChainTable(int depth) {
    const int room = std::max(1, kMaxDepth - depth + 1);
    const int levels =
        1 + static_cast<int>(rng_.Below(rng_.Percent(50) ? 5 : room));
    struct Level {
      std::unique_ptr<Constructor> table;
      bool positional;  // an item of the level above, else a keyed value
    };
    std::vector<Level> open;
    for (int i = 0; i < levels && RoomForTable(depth + i); ++i) {
      bool positional = true;
      if (!open.empty()) {
        Constructor* c = open.back().table.get();
        if (rng_.Percent(20) && RoomForItem()) {
          PositionalField(c, depth + i - 1);
        }
        c->Field();
        positional = rng_.Percent(25);
        if (!positional) {
          // The key may hold a register while the value is made.
          ++registers_;
          Token(rng_.Percent(40) ? Name() : "[");
          if (out_.back() == '[') {
            Token(rng_.Percent(30)   ? "1"
                  : rng_.Percent(50) ? ShortString()
                                     : KeyNumeral());
            Token("]");
          }
          Token("=");
        }
      }
      open.push_back({std::make_unique<Constructor>(this), positional});
    }
    if (rng_.Percent(70)) {
      open.back().table->Field();
      Scalar();
      open.back().table->Item();
    }
    while (!open.empty()) {
      const int level = depth + static_cast<int>(open.size()) - 1;
      if (rng_.Percent(15)) NamedField(open.back().table.get(), level, Name());
      const bool positional = open.back().positional;
      open.pop_back();
      if (open.empty()) break;
      // The closed table is now an item waiting in the level above, or a
      // value stored, which frees its key's register.
      if (positional) {
        open.back().table->Item();
      } else {
        --registers_;
      }
    }
    nodes_left_ -= std::min<size_t>(nodes_left_, 5);
  }

  // A recorded match as the add-on writes one, with some odd fields.
  void MatchTable(int depth) {
    Constructor c(this);
    if (rng_.Percent(50)) {
      NamedField(&c, depth, "matchId");
    } else {
      c.Field();
      Token(rng_.Percent(50) ? "[\"matchId\"]" : "['matchId']");
      Token("=");
      Token(rng_.Percent(80) ? ShortString() : LongBracket(false));
    }
    const size_t n = FieldCount();
    for (size_t i = 0; i < n; ++i) {
      if (MaybeBadField(&c)) continue;
      if (rng_.Percent(70)) {
        NamedField(&c, depth, Name());
      } else {
        KeyedField(&c, depth);
      }
    }
  }

  // ---- The file.

  void File() {
    if (first_line_ && rng_.Percent(6)) {
      out_ += '#';
      out_ += ShortComment();
      out_ += rng_.Percent(50) ? "\n" : "\r\n";
    }
    if (rng_.Percent(2)) {
      Gap();
      return;
    }
    const size_t statements = 1 + rng_.Below(rng_.Percent(80) ? 2 : 5);
    // FraymarkDB's table comes last mostly; other assignments of it before.
    const size_t main_at =
        rng_.Percent(75) ? statements - 1 : rng_.Below(statements);
    for (size_t i = 0; i < statements; ++i) {
      if (near_miss_ && rng_.Percent(5)) {
        Token(rng_.Pick(kBadStatements));
        injected_ = true;
      }
      if (i == main_at) {
        Token("FraymarkDB");
        Token("=");
        DatabaseTable();
      } else if (rng_.Percent(40)) {
        Token("FraymarkDB");
        Token("=");
        OtherDatabase();
      } else {
        std::string name = Name();
        if (name == "FraymarkDB") name = "x";
        Token(name);
        Token("=");
        ++registers_;
        ValueAt(1);
        --registers_;
      }
      if (rng_.Percent(30)) Token(";");
    }
    Gap();
    if (rng_.Percent(10)) {
      out_ += ShortComment();
    } else if (rng_.Percent(3)) {
      // A bracket that could open a long comment, cut by the end.
      static constexpr std::string_view kEnds[] = {"--[", "--[=", "--[=="};
      out_ += rng_.Pick(kEnds);
    }
  }

  // FraymarkDB's table: "matches" (in any spelling of the key, sometimes
  // twice or not at all, sometimes under a near spelling), entries beside
  // it, now and then a positional item.
  void DatabaseTable() {
    in_database_ = true;
    DatabaseFields();
    in_database_ = false;
  }

  void DatabaseFields() {
    Constructor c(this);
    size_t others = rng_.Below(4);
    const size_t matches = rng_.Percent(85) ? 1 : rng_.Below(3);
    const size_t items = rng_.Percent(5) ? 1 + rng_.Below(2) : 0;
    std::vector<int> order;
    for (size_t i = 0; i < others; ++i) order.push_back(0);
    for (size_t i = 0; i < matches; ++i) order.push_back(1);
    for (size_t i = 0; i < items; ++i) order.push_back(2);
    for (size_t i = order.size(); i > 1; --i) {
      std::swap(order[i - 1], order[rng_.Below(i)]);
    }
    for (int kind : order) {
      if (MaybeBadField(&c)) continue;
      if (kind == 0) {
        // Keyed entries here often have positional keys, which make
        // FraymarkDB a list.
        if (rng_.Percent(85)) {
          NamedField(&c, 1, Name());
        } else {
          KeyedField(&c, 1);
        }
        continue;
      }
      if (kind == 2) {
        PositionalField(&c, 1);
        continue;
      }
      c.Field();
      static constexpr std::string_view kMatchesKeys[] = {"matches",
                                                          "matches",
                                                          "matches",
                                                          "[\"matches\"]",
                                                          "['matches']",
                                                          "[ [[matches]] ]",
                                                          "[ [==[matches]==] ]",
                                                          "[\"ma\\116ches\"]",
                                                          "[\"\\109atches\"]",
                                                          "[\"matches\\0\"]",
                                                          "[\"Matches\"]",
                                                          "[ [[\nmatches]] ]",
                                                          "[\"matches \"]"};
      Token(rng_.Pick(kMatchesKeys));
      Token("=");
      ++registers_;
      MatchesValue();
      --registers_;
    }
  }

  // What "matches" holds: mostly a list of matches and other values, with
  // holes; sometimes a map, an empty table or no table. Often each field
  // starts a line with the same blanks, as the game writes them.
  void MatchesValue() {
    const size_t r = rng_.Below(20);
    if (r < 13) {
      static constexpr std::string_view kIndents[] = {"\t\t", "\t\t", "  ", ""};
      const bool lines = rng_.Percent(60);
      const std::string_view indent = rng_.Pick(kIndents);
      Constructor c(this);
      const size_t n =
          rng_.Percent(90) ? 1 + rng_.Below(8) : 45 + rng_.Below(10);
      for (size_t i = 0; i < n; ++i) {
        if (MaybeBadField(&c)) continue;
        if (rng_.Percent(8)) {
          c.Field();
          if (lines) Line(indent);
          Token("[");
          Token(std::to_string(1 + rng_.Below(n + 3)));
          Token("]");
          Token("=");
          ++registers_;
          if (rng_.Percent(60)) {
            MatchTable(3);
          } else {
            ValueAt(3);
          }
          --registers_;
          continue;
        }
        c.Field();
        if (lines) Line(indent);
        if (rng_.Percent(55) && RoomForTable(3)) {
          MatchTable(3);
        } else if (rng_.Percent(10)) {
          Token("nil");
        } else {
          ValueAt(3);
        }
        c.Item();
      }
    } else if (r == 13) {
      BatchTable(2);
    } else if (r == 14) {
      Table(2);
    } else if (r == 15) {
      MapTable(2);
    } else if (r == 16) {
      Token(rng_.Percent(50) ? "{}" : "{ }");
    } else if (r == 17) {
      Token(StringToken());
    } else if (r == 18) {
      Token(Numeral());
    } else {
      Token(rng_.Percent(50) ? "nil" : "true");
    }
  }

  // FraymarkDB assigned something else before or after its table.
  void OtherDatabase() {
    switch (rng_.Below(8)) {
      case 0:
        Token("nil");
        break;
      case 1:
        Token(Numeral());
        break;
      case 2:
        Token(StringToken());
        break;
      case 3:
        Token("{}");
        break;
      case 4:
        Token("{ 1, 2 }");
        break;
      case 5:
        Token("{ [1] = nil, matches = { { matchId = \"m\" } } }");
        break;
      default:
        DatabaseTable();
        break;
    }
  }

  // ---- Near misses made otherwise.

  // One to three edits of bytes that make or break tokens.
  void Edit() {
    const size_t edits = 1 + rng_.Below(3);
    for (size_t i = 0; i < edits; ++i) {
      const size_t at = rng_.Below(out_.size() + 1);
      const char b = kEditBytes[rng_.Below(sizeof kEditBytes)];
      switch (rng_.Below(4)) {
        case 0:
          out_.insert(out_.begin() + static_cast<ptrdiff_t>(at), b);
          break;
        case 1:
          if (at < out_.size()) out_.erase(at, 1);
          break;
        case 2:
          if (at < out_.size()) out_[at] = b;
          break;
        default: {
          const size_t len = rng_.Below(8);
          if (at + len <= out_.size()) out_.insert(at, out_.substr(at, len));
          break;
        }
      }
    }
  }

  // Nesting near and past the interpreter's 200 syntax levels and the
  // direct reader's own bound.
  std::string DeepFile() {
    static constexpr int kLevels[] = {89,  90,  91,  95,  98,  99,  100,
                                      101, 102, 110, 120, 150, 194, 195,
                                      196, 197, 198, 199, 200, 201, 250};
    const int levels = rng_.Pick(kLevels);
    static constexpr std::string_view kOpeners[] = {
        "{", "{ a = ", "{ [1] = ", "{ 1, ", "{ [\"k\"] = ", "{ [{}] = 1, "};
    const std::string_view opener = rng_.Pick(kOpeners);
    const bool mixed = rng_.Percent(30);
    std::string s = "FraymarkDB = { matches = ";
    for (int i = 0; i < levels; ++i) {
      s += mixed ? rng_.Pick(kOpeners) : opener;
    }
    s += rng_.Percent(50) ? "1" : "";
    for (int i = 0; i < levels; ++i) s += " }";
    s += " }\n";
    return s;
  }

  // Tables nested a few levels, each holding many positional items before
  // the next: the interpreter holds a register for each item not yet
  // stored, and runs out of its 250 in some of these.
  std::string WideFile() {
    const int levels = 2 + static_cast<int>(rng_.Below(6));
    const int items = 30 + static_cast<int>(rng_.Below(21));
    std::string s = "FraymarkDB = { matches = ";
    for (int l = 0; l < levels; ++l) {
      s += "{ ";
      for (int i = 0; i < items; ++i) s += std::to_string(i) + ", ";
    }
    for (int l = 0; l < levels; ++l) s += "}";
    s += " }\n";
    return s;
  }

  // Tables nested with positional items waiting and keys taking registers
  // at each level, near the interpreter's 250 registers. Distinct constants
  // come first, so that later keys and values need registers of their own
  // (only the first 256 constants fit in an instruction).
  std::string RegisterFile() {
    std::string s;
    if (rng_.Percent(70)) {
      s += "x = {";
      for (int i = 0; i < 300; ++i) s += std::to_string(i) + ".5,";
      s += "}\n";
    }
    s += "FraymarkDB = { matches = ";
    const int levels = 1 + static_cast<int>(rng_.Below(12));
    int target = 180 + static_cast<int>(rng_.Below(90));
    std::string close;
    for (int l = 0; l < levels; ++l) {
      s += "{ ";
      const int items = static_cast<int>(rng_.Below(
          static_cast<size_t>(std::min(49, std::max(1, target / levels)))));
      for (int i = 0; i < items; ++i) s += "\"s" + std::to_string(i) + "\", ";
      target -= items;
      static constexpr std::string_view kOpeners[] = {
          "",        "k = ",      "[\"k\"] = ",      "[1] = ",
          "[{}] = ", "[true] = ", "[{ 1, 2, 3 }] = "};
      s += rng_.Pick(kOpeners);
      close += " }";
    }
    s += rng_.Percent(50) ? "{}" : "1";
    s += close + " }\n";
    return s;
  }

  // A first line that starts with '#', ending in each way, or never.
  std::string FirstLineFile() {
    static constexpr std::string_view kFiles[] = {
        "#\nFraymarkDB = { matches = { 1 } }",
        "#!lua\r\nFraymarkDB = { matches = { 1 } }",
        "#!lua\rFraymarkDB = { matches = { 1 } }",
        "#!lua\rFraymarkDB = { matches = { 1 } }\nFraymarkDB = {}",
        "#!lua FraymarkDB = { matches = { 1 } }",
        "#",
        "#\n",
        "#\n#\nFraymarkDB = {}",
        " #\nFraymarkDB = {}",
        "\n#\nFraymarkDB = {}",
        "\xef\xbb\xbf"
        "FraymarkDB = {}",
        "#\xef\xbb\xbf\nFraymarkDB = { matches = { 1 } }",
        "#\n\x1bLua",
        "\x1bLua",
        "#\n--[[\nFraymarkDB = {}\n]]",
    };
    return std::string(rng_.Pick(kFiles));
  }

  Rng rng_;
  std::string out_;
  size_t nodes_left_ = 0;
  int registers_ = 0;
  bool near_miss_ = false;
  bool first_line_ = true;
  bool tight_ = false;  // no gap before the next token
  // Making a table for FraymarkDB, any entry of which may turn out to be
  // "matches" (a name, a string key that spells it).
  bool in_database_ = false;
  bool injected_ = false;
};

}  // namespace

std::string PlainDataFile(uint64_t seed, bool first_line) {
  return Generator(seed).PlainFile(first_line);
}

std::string NearMissFile(uint64_t seed) {
  return Generator(seed).NearMissFile();
}

}  // namespace fraymark::testing

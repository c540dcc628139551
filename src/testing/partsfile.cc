#include "testing/partsfile.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "testing/plaindata_gen.h"

namespace fraymark::testing {
namespace {

// A piece of the matches table and the byte in it (`anchor`) that is to
// lie at or around a boundary between two parts' stretches.
struct Hard {
  std::string name;
  std::string text;
  size_t anchor = 0;
};

class Builder {
 public:
  Builder(uint64_t seed, unsigned threads, size_t size)
      : rng_(seed), threads_(threads), size_(size) {}

  PartsFile Build() {
    out_.lua =
        "FraymarkDB = {\n\t[\"settings\"] = {\n\t\t[\"sound\"] = true,\n"
        "\t},\n\t[\"matches\"] = {\n";
    // The table's first element is a match as the game writes it: the
    // parts look for lines that open a table as it does.
    const size_t first = out_.lua.size() + 2;
    Append(Match(rng_.Below(200)));
    const uint64_t rest = size_ - first;
    for (unsigned k = 1; k < threads_; ++k) {
      const size_t boundary = first + rest * k / threads_;
      // Exactly at the boundary, or up to 8 bytes before or after it.
      const size_t target =
          rng_.Percent(40) ? boundary : boundary + rng_.Below(17) - 8;
      if (target <= out_.lua.size() + 2) continue;  // a large case passed it
      Place(PickHard(), target);
      if (rng_.Percent(30)) Append(Match(rng_.Below(100)));
    }
    Tail();
    return std::move(out_);
  }

  size_t size() const { return out_.lua.size(); }

 private:
  std::string Id() {
    std::string id = "M-" + std::to_string(next_id_++);
    out_.ids.push_back(id);
    return id;
  }

  std::string Cipher(size_t n) {
    std::string c(n, 'A');
    for (char& ch : c) ch = static_cast<char>('A' + rng_.Below(26));
    return c;
  }

  // The comment the game writes after a positional element: its index.
  std::string Comment() { return ", -- [" + std::to_string(items_) + "]"; }

  // A match laid out as the game writes it: the `index`th element, with
  // `cipher` as its ciphertext, indented by `ind` and ending its lines with
  // `nl`; `extra` holds more fields, already laid out.
  static std::string MatchText(const std::string& id, size_t schema,
                               const std::string& cipher, size_t index,
                               const std::string& ind, const std::string& nl,
                               const std::string& extra) {
    std::string m = ind + "{" + nl;
    m += ind + "\t[\"matchId\"] = \"" + id + "\"," + nl;
    m += ind + "\t[\"schemaVersion\"] = " + std::to_string(schema) + "," + nl;
    m += ind + "\t[\"ciphertext\"] = \"" + cipher + "\"," + nl;
    m += extra;
    m += ind + "\t[\"players\"] = {" + nl + ind + "\t\t{" + nl + ind +
         "\t\t\t[\"name\"] = \"Kael-Draenor\"," + nl + ind + "\t\t}, -- [1]" +
         nl + ind + "\t}," + nl;
    m += ind + "}, -- [" + std::to_string(index) + "]" + nl;
    return m;
  }

  // The next match, with `cipher` bytes of ciphertext.
  std::string Match(size_t cipher, const std::string& ind = "\t\t",
                    const std::string& nl = "\n",
                    const std::string& extra = "") {
    ++items_;
    const std::string id = Id();
    return MatchText(id, rng_.Below(4), Cipher(cipher), items_, ind, nl, extra);
  }

  // The size of the next match with no ciphertext.
  size_t EmptyMatchSize() const {
    return MatchText("M-" + std::to_string(next_id_), 0, "", items_ + 1, "\t\t",
                     "\n", "")
        .size();
  }

  // A line laid out like a match's opening, inside something else; the
  // offset of its brace is left in *brace.
  std::string FakeMatch(size_t* brace) {
    std::string id = "FAKE-" + std::to_string(next_id_++);
    out_.ids.push_back(id);
    *brace = 2;
    return "\t\t{\n\t\t\t[\"matchId\"] = \"" + id + "\",\n\t\t}, -- [9]\n";
  }

  static std::string Equals(size_t level) { return std::string(level, '='); }

  Hard PickHard() {
    Hard h;
    size_t brace = 0;
    switch (rng_.Below(13)) {
      case 0: {  // a long string element holding match-like lines
        const std::string eq = Equals(rng_.Below(3));
        ++items_;
        const std::string inner = FakeMatch(&brace);
        h.name = "long string";
        h.text = "\t\t[" + eq + "[\n" + inner + "\t\t]" + eq + "]" + Comment() +
                 "\n";
        h.anchor = rng_.Percent(50) ? 2 : 2 + 2 + eq.size() + 1 + brace;
        break;
      }
      case 1: {  // a long comment between elements
        const std::string eq = Equals(rng_.Below(3));
        const std::string inner = FakeMatch(&brace);
        h.name = "long comment";
        h.text = "\t\t--[" + eq + "[\n" + inner + "\t\t]" + eq + "]\n";
        h.anchor = 4 + 2 + eq.size() + 1 + brace;
        break;
      }
      case 2: {  // a quoted string continued over lines
        const std::string fake = "FAKE-" + std::to_string(next_id_++);
        out_.ids.push_back(fake);
        const std::string field =
            "\t\t\t[\"note\"] = \"x\\\n\t\t{\\\n\t\t\t[\\\"matchId\\\"] = "
            "\\\"" +
            fake + "\\\",\\\n\t\t},\",\n";
        h.name = "continued string";
        h.text = Match(rng_.Below(50), "\t\t", "\n", field);
        h.anchor = h.text.find("\\\n\t\t{") + 4;
        break;
      }
      case 3: {  // a table inside a match laid out like the matches
        const std::string inner = FakeMatch(&brace);
        const std::string field =
            "\t\t\t[\"rounds\"] = {\n" + inner + "\t\t},\n";
        h.name = "nested table";
        h.text = Match(rng_.Below(50), "\t\t", "\n", field);
        h.anchor = h.text.find(inner) + brace;
        break;
      }
      case 4: {  // two matches on a line
        ++items_;
        const std::string a = Id();
        ++items_;
        const std::string b = Id();
        h.name = "two on a line";
        h.text = "\t\t{ [\"matchId\"] = \"" + a + "\" }, { [\"matchId\"] = \"" +
                 b + "\" }" + Comment() + "\n";
        h.anchor = rng_.Percent(50) ? 2 : h.text.find("}, {") + 3;
        break;
      }
      case 5: {  // CRLF line breaks
        h.name = "crlf";
        std::string first = Match(rng_.Below(40), "\t\t", "\r\n");
        h.text = first + Match(rng_.Below(40), "\t\t", "\r\n");
        h.anchor = rng_.Percent(50) ? 2 : first.size() + 2;
        break;
      }
      case 6: {  // indented with spaces
        h.name = "spaces";
        std::string first = Match(rng_.Below(40), "        ");
        h.text = first + Match(rng_.Below(40), "    ");
        h.anchor = rng_.Percent(50) ? 8 : first.size() + 4;
        break;
      }
      case 7:
      case 8: {  // an element of another kind of token
        static constexpr std::string_view kScalars[] = {
            "12345",    "-7",           "0x1F",
            "1.5e3",    "true",         "false",
            "nil",      "\"a string\"", "'single'",
            "[[long]]", "[==[l]]]==]",  "\"esc\\n\\065\"",
            "{}",       "{ 1, 2 }",     "{ [\"matchId\"] = 5 }"};
        ++items_;
        h.name = "scalar element";
        h.text = "\t\t" + std::string(rng_.Pick(kScalars)) + Comment() + "\n";
        h.anchor = 2;
        break;
      }
      case 9: {  // a match larger than several stretches
        h.name = "large match";
        const size_t stretch = size_ / threads_;
        h.text = Match(stretch * 2 + rng_.Below(stretch));
        h.anchor =
            h.text.find("[\"ciphertext\"]") + 20 + rng_.Below(stretch / 2);
        break;
      }
      case 10: {  // a non-finite number
        h.name = "non-finite";
        h.text = Match(rng_.Below(30), "\t\t", "\n",
                       rng_.Percent(50) ? "\t\t\t[\"rating\"] = 1e999,\n"
                                        : "\t\t\t[\"rating\"] = -1e999,\n");
        h.anchor = 2;
        break;
      }
      case 11: {  // rarely: a syntax error or an explicit key that does
                  // not rise, which every reading declines
        if (!rng_.Percent(25)) return PickHard();
        static constexpr std::string_view kBroken[] = {
            "\t\t{ [\"matchId\"] = \"x\" ,, },\n",
            "\t\t{ [\"matchId\"] = },\n",
            "\t\t{ [\"matchId\"] = 'open },\n",
            "\t\t[1] = { },\n",
            "\t\t[100000] = { [\"matchId\"] = \"K\" },\n",
            "\t\t{ [\"matchId\"] = \"x\" } { [\"matchId\"] = \"y\" },\n",
            "\t\t{ a = 1 + 2 },\n"};
        h.name = "declined";
        h.text = std::string(rng_.Pick(kBroken));
        h.anchor = 2;
        break;
      }
      default: {  // a match, exactly at the boundary
        h.name = "match";
        h.text = Match(rng_.Below(100));
        h.anchor = 2;
        break;
      }
    }
    return h;
  }

  void Append(const std::string& text) { out_.lua += text; }

  // Appends matches, the last one sized to put `h`'s anchor at `target`,
  // then `h`.
  void Place(const Hard& h, size_t target) {
    while (out_.lua.size() + EmptyMatchSize() + 300 + h.anchor < target) {
      Append(Match(rng_.Below(250)));
    }
    const size_t empty = EmptyMatchSize();
    if (out_.lua.size() + empty + h.anchor <= target) {
      Append(Match(target - out_.lua.size() - empty - h.anchor));
    }
    out_.cases.push_back(h.name);
    Append(h.text);
  }

  // The table's last elements and its end, what may follow it, and a
  // comment that brings the file to its size.
  void Tail() {
    if (rng_.Percent(25)) {
      // Explicit keys after the positional elements, rising, with holes,
      // a few elements before or after a batch of 50 ends.
      const size_t want = std::array<size_t, 4>{48, 49, 0, 1}[rng_.Below(4)];
      while (items_ % 50 != want) Append(Match(rng_.Below(20)));
      out_.cases.push_back("keys after the items");
      size_t key = items_ + 1;
      for (size_t n = 1 + rng_.Below(3); n > 0; --n) {
        key += rng_.Below(3);
        Append("\t\t[" + std::to_string(key) + "] = { [\"matchId\"] = \"" +
               Id() + "\" },\n");
        ++key;
      }
    } else if (rng_.Percent(20)) {
      out_.cases.push_back("holes at the end");
      Append("\t\tnil, -- [" + std::to_string(items_ + 1) + "]\n\t\tnil,\n");
    }
    Append("\t},\n");
    if (rng_.Percent(10)) {
      out_.cases.push_back("second matches");
      Append("\t[\"matches\"] = {\n\t},\n");
    }
    Append("}\n");
    if (rng_.Percent(25)) {
      out_.cases.push_back("statements after");
      size_t brace;
      Append("FraymarkCache = {\n\t[\"old\"] = {\n" + FakeMatch(&brace) +
             "\t},\n}\n");
    }
    if (rng_.Percent(5)) {
      out_.cases.push_back("second FraymarkDB");
      Append("FraymarkDB = {\n}\n");
    }
    const size_t end = std::max(out_.lua.size() + 4, size_);
    Append("-- " + std::string(end - out_.lua.size() - 4, 'p') + "\n");
  }

  Rng rng_;
  unsigned threads_;
  size_t size_;
  PartsFile out_;
  size_t items_ = 0;  // positional elements of the matches table so far
  int next_id_ = 1;
};

}  // namespace

PartsFile GamePartsFile(uint64_t seed, unsigned threads, size_t size) {
  // The boundaries depend on the file's size: a file that had to grow past
  // `size` is made again for its own size, until it keeps it.
  for (int attempt = 0;; ++attempt) {
    Builder builder(seed, threads, size);
    PartsFile file = builder.Build();
    if (file.lua.size() == size || attempt == 8) return file;
    size = file.lua.size() + 64;
  }
}

}  // namespace fraymark::testing

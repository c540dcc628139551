/*
 * Converts between RFC 3339 text and an instant with its zone offset, and keeps a sorted map of
 * IDs to such times that is read from and written to a JSON file. Loading tries a narrow reader
 * made for the layout that Encode writes, then falls back to the general JSON reader; text that
 * neither accepts gives a warning and an empty map. Lookups go through a hash index of views into
 * the map's keys, so code that changes the map must either add to the index or drop it.
 */
#include "sync/state.h"

#include <chrono>
#include <cstdio>

#include "base/utf8.h"
#include "log/log.h"
#include "platform/sys.h"
#include "text/json.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/timefmt.h"

namespace fraymark {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Reads `n` decimal digits at s[at]; false when any is not a digit.
bool Digits(std::string_view s, size_t at, size_t n, int* value) {
  // Checked first, so callers may pass a position near or past the end of short text; `value` is
  // written only when all the digits are good.
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

std::unexpected<Error> TimeError(std::string_view text, const char* reason) {
  return Fail("parsing time " + GoQuote(text) + ": " + reason);
}

}  // namespace

StateTime NowUtc() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  StateTime t;
  // Rounding down, not toward zero, keeps nanos in 0 to 999999999 before 1970 too: -500000000 ns
  // becomes second -1 and 500000000 nanos.
  t.unix_seconds = FloorDiv(ns, 1000000000);
  t.nanos = static_cast<int32_t>(ns - t.unix_seconds * 1000000000);
  return t;
}

std::string FormatRfc3339(const StateTime& t) {
  // The offset is added first so that the date and clock fields are local: 1741975331 with offset
  // 90 becomes 1741980731, which is day 20161 and second 70331, or 19:32:11. Rounding the day down
  // keeps `secs` at 0 to 86399 for negative times.
  const int64_t local = t.unix_seconds + int64_t{t.offset_minutes} * 60;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  CivilTime c;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = t.nanos;
  c.offset_minutes = t.offset_minutes;
  return FormatCivilTime(c, ZeroOffset::kZ);
}

Result<StateTime> ParseRfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  const std::string_view s = text;
  // Digits checks its own bounds, but the size test must come before s[4] and the later
  // separators, which are indexed directly; the date and time take 19 characters.
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' ||
      !Digits(s, 5, 2, &month) || s[7] != '-' || !Digits(s, 8, 2, &day) ||
      s[10] != 'T' || !Digits(s, 11, 2, &hour) || s[13] != ':' ||
      !Digits(s, 14, 2, &minute) || s[16] != ':' ||
      !Digits(s, 17, 2, &second)) {
    return TimeError(text, "not in RFC 3339 form");
  }
  if (month < 1 || month > 12) return TimeError(text, "month out of range");
  if (day < 1 || day > DaysInMonth(month, year)) {
    return TimeError(text, "day out of range");
  }
  if (hour > 23) return TimeError(text, "hour out of range");
  if (minute > 59) return TimeError(text, "minute out of range");
  if (second > 59) return TimeError(text, "second out of range");
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return TimeError(text, "not in RFC 3339 form");
    // Pads on the right to nine digits, so ".2" gives 200000000; the limit of nine keeps the value
    // within int32_t.
    for (size_t i = 0; i < 9; ++i) {
      nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
    }
  }
  int offset = 0;
  std::string_view zone = s.substr(pos);
  if (zone != "Z") {
    int oh, om;
    // The exact length refuses text after the offset, and as the first test it keeps zone[0] and
    // zone[3] from being read in a short zone.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        !Digits(zone, 1, 2, &oh) || zone[3] != ':' ||
        !Digits(zone, 4, 2, &om)) {
      return TimeError(text, "not in RFC 3339 form");
    }
    if (oh > 23 || om > 59) {
      return TimeError(text, "time zone offset out of range");
    }
    offset = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
  }
  StateTime t;
  // Local fields less the offset give the instant, so 19:32:11+01:30 and 18:02:11Z on the same day
  // yield the same seconds.
  t.unix_seconds = DaysFromCivil(year, month, day) * kSecondsPerDay +
                   hour * 3600 + minute * 60 + second - int64_t{offset} * 60;
  t.nanos = nanos;
  t.offset_minutes = offset;
  return t;
}

void State::PrepareLookups() const {
  if (index_.built) return;
  index_.ids.reserve(uploaded_.size());
  for (const auto& entry : uploaded_) index_.ids.insert(entry.first);
  index_.built = true;
}

bool State::IsUploaded(std::string_view id) const {
  PrepareLookups();
  return index_.ids.contains(id);
}

void State::MarkUploaded(const std::string& id) {
  MarkUploadedAt(id, NowUtc());
}

void State::MarkUploadedAt(const std::string& id, const StateTime& t) {
  auto [it, inserted] = uploaded_.insert_or_assign(id, t);
  // A repeated ID keeps its map key, so the view in the index still holds and only the time
  // changes. A new one is added as a view of it->first, the map's own key, because `id` belongs to
  // the caller; without an index yet, the later build picks it up.
  if (inserted && index_.built) index_.ids.insert(it->first);
}

std::string State::Encode() const {
  std::string out = "{\n  \"uploaded\": ";
  if (uploaded_.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [id, time] : uploaded_) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      AppendJsonString(id, &out);
      out += ": ";
      AppendJsonString(FormatRfc3339(time), &out);
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

Status State::Save() const {
  if (auto st = sys::MakeDirs(DirName(path_, NativePathStyle())); !st) {
    return st;
  }
  // The old file stays whole until the rename.
  return sys::WriteFileAtomically(path_, Encode());
}

namespace {

// Reads the form that State::Encode writes, with any white space between
// tokens: one member "uploaded" that holds an object of plain strings, each
// without escapes, control bytes or invalid UTF-8, each time in RFC 3339.
// No document tree is built, which for a long history takes more time and
// memory than reading the SavedVariables file. False, with `uploaded` left
// empty, for any other form: the JSON reader then decodes it, with its own
// errors.
bool DecodeWrittenForm(std::string_view text, UploadedMap* uploaded) {
  size_t i = 0;
  const size_t n = text.size();
  auto skip_space = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                     text[i] == '\r')) {
      ++i;
    }
  };
  auto token = [&](char c) {
    skip_space();
    // On a mismatch `i` stays at the next character that is not white space, so the caller can try
    // another: `entries` asks for '}' and then ','.
    if (i == n || text[i] != c) return false;
    ++i;
    return true;
  };
  auto plain_string = [&](std::string_view* out) {
    if (!token('"')) return false;
    const size_t start = i;
    while (i < n && text[i] != '"') {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '\\') return false;
      if (c < 0x80) {
        ++i;
      } else if (size_t len = Utf8SeqLen(text, i); len != 0) {
        i += len;
      } else {
        return false;
      }
    }
    if (i == n) return false;
    *out = text.substr(start, i - start);
    ++i;
    return true;
  };
  auto entries = [&] {
    skip_space();
    if (i < n && text[i] == '}') {
      ++i;
      return true;
    }
    for (;;) {
      std::string_view id, time;
      if (!plain_string(&id) || !token(':') || !plain_string(&time)) {
        return false;
      }
      auto t = ParseRfc3339(time);
      if (!t) return false;
      // Written in order, so each ID goes in at the map's end.
      if (uploaded->empty() || uploaded->rbegin()->first < id) {
        uploaded->emplace_hint(uploaded->end(), id, *t);
      } else {
        // An ID out of order or repeated comes here; for a repeated one the later time wins, as in
        // the JSON reader.
        uploaded->insert_or_assign(std::string(id), *t);
      }
      if (token('}')) return true;
      if (!token(',')) return false;
    }
  };
  std::string_view key;
  const bool read = token('{') && plain_string(&key) && key == "uploaded" &&
                    token(':') && token('{') && entries() && token('}');
  skip_space();
  if (read && i == n) return true;
  // Entries read before the mismatch must go, or the JSON reader would start with a map that is
  // not empty.
  uploaded->clear();
  return false;
}

}  // namespace

Status DecodeState(std::string_view text, UploadedMap* uploaded) {
  // A map that already holds entries goes straight to the JSON reader, since DecodeWrittenForm
  // clears the map when it gives up.
  if (uploaded->empty() && DecodeWrittenForm(text, uploaded)) return {};
  return DecodeStateWithJsonReader(text, uploaded);
}

Status DecodeStateWithJsonReader(std::string_view text, UploadedMap* uploaded) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(doc.error());
  if (doc->kind == JsonNode::Kind::kNull) return {};
  if (doc->kind != JsonNode::Kind::kObject) {
    return Fail(JsonTypeError(doc->kind, "a state object"));
  }
  for (auto& [key, value] : doc->members) {
    if (!JsonKeyMatches(key, "uploaded")) continue;
    if (value.kind == JsonNode::Kind::kNull) {
      uploaded->clear();
      continue;
    }
    if (value.kind != JsonNode::Kind::kObject) {
      return Fail(JsonTypeError(value.kind, "field uploaded of type object"));
    }
    // A second "uploaded" object adds to the first; later IDs win. The
    // program writes the IDs in order, so each goes in at the map's end
    // (the hint), and its text moves from the document.
    for (auto& [id, time] : value.members) {
      StateTime t = kZeroStateTime;
      if (time.kind == JsonNode::Kind::kString) {
        auto parsed = ParseRfc3339(time.text);
        if (!parsed) return Fail(parsed.error());
        t = *parsed;
      } else if (time.kind != JsonNode::Kind::kNull) {
        return Fail(JsonTypeError(time.kind, "field uploaded of type time"));
      }
      // For an ID not above the last key, lower_bound finds either that ID or the place where it
      // belongs, so one search serves both the update and the insert.
      auto at = uploaded->empty() || uploaded->rbegin()->first < id
                    ? uploaded->end()
                    : uploaded->lower_bound(id);
      if (at != uploaded->end() && at->first == id) {
        at->second = t;
      } else {
        uploaded->emplace_hint(at, std::move(id), t);
      }
    }
  }
  return {};
}

Result<State> LoadState(const Locations& where) {
  auto path = where.StateFile();
  if (!path) return Fail(path.error());
  State state(*path);
  auto data = sys::ReadFile(*path);
  if (!data) {
    // Just a missing file counts as a first start; with an empty state for other read failures,
    // the next Save could replace a file whose IDs were never read.
    if (data.error().IsNotFound()) return state;
    return Fail(Error::Wrap("reading state " + *path, data.error()));
  }
  // Decoding may fail after some entries went in, so the map is replaced as a whole; the file
  // itself keeps its text until a Save.
  if (auto st = DecodeState(*data, state.mutable_uploaded()); !st) {
    logf("warning: state file corrupt, starting fresh: %s",
         st.error().message().c_str());
    *state.mutable_uploaded() = UploadedMap();
  }
  return state;
}

}  // namespace fraymark

/*
 * Checks time parsing and formatting, the two readers of the state text, and loading and saving
 * through real files. Tests on StateTest point the configuration variables at a temporary folder
 * before they use LoadState and Save. Errors are compared as text, and warnings are caught by a
 * log sink swapped in for a scope. The crash test runs this same program again as a child that
 * saves in a loop, kills it at a random moment and requires the file to load whole; the two share
 * the environment, the state file and a marker file.
 */
#include "sync/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/appdir.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/plaindata_gen.h"
#include "testing/testutil.h"
#include "text/path.h"

namespace fraymark {
namespace {

bool OnWindows() { return NativePathStyle() == PathStyle::kWindows; }

using testing::ScopedEnv;

// Collects the log lines written while it lives.
class LogCapture {
 public:
  // The installed sink holds `this`, so the object must stay where it is until its destructor puts
  // the old sink back. Captures that nest must end in reverse order, as scopes do, or an older
  // sink would replace a newer one.
  LogCapture() {
    old_ =
        SetLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~LogCapture() { SetLogSink(std::move(old_)); }
  std::vector<std::string> lines;

 private:
  LogSink old_;
};

std::string ReadAll(const std::string& path) {
  auto data = sys::ReadFile(path);
  EXPECT_TRUE(data.has_value()) << path;
  return data ? *data : std::string();
}

// The configuration folder points at a fresh temporary folder on both
// systems ("AppData" on Windows, $XDG_CONFIG_HOME elsewhere).
class StateTest : public ::testing::Test {
 protected:
  StateTest()
      : appdata_("AppData", dir_.path()),
        xdg_("XDG_CONFIG_HOME", dir_.path()) {}

  std::string StateFile() const {
    return dir_.Native("FraymarkUploader/state.json");
  }

  // Stays ahead of the two variables: members are built in declaration order, and both take
  // dir_.path(). Destruction runs the other way, so the variables go before the folder object
  // does.
  testing::TempDir dir_;
  ScopedEnv appdata_;
  ScopedEnv xdg_;
};

StateTime At(int64_t unix_seconds, int32_t nanos = 0, int32_t offset = 0) {
  return StateTime{unix_seconds, nanos, offset};
}

// Each row checks both directions; `written` differs from `text` where formatting normalises, as
// .120 becomes .12 and -00:00 becomes Z. The last two rows reach the edges of four-digit years:
// 0000-01-01T00:30:00+01:00 is an instant 1800 seconds before year 0 begins in UTC, yet it reads
// and writes with year 0000 because the fields are local.
TEST(Rfc3339Test, ParsesValidTimes) {
  struct Case {
    const char* text;
    StateTime want;
    const char* written;  // FormatRfc3339 of the result
  } cases[] = {
      {"1970-01-01T00:00:00Z", At(0), "1970-01-01T00:00:00Z"},
      {"2025-03-14T18:02:11Z", At(1741975331), "2025-03-14T18:02:11Z"},
      {"2025-03-14T18:02:11.1234567Z", At(1741975331, 123456700),
       "2025-03-14T18:02:11.1234567Z"},
      {"2025-03-14T18:02:11.2Z", At(1741975331, 200000000),
       "2025-03-14T18:02:11.2Z"},
      {"2025-03-14T18:02:11.000000001Z", At(1741975331, 1),
       "2025-03-14T18:02:11.000000001Z"},
      {"2025-03-14T18:02:11.120Z", At(1741975331, 120000000),
       "2025-03-14T18:02:11.12Z"},
      {"2025-03-14T18:02:11.000Z", At(1741975331), "2025-03-14T18:02:11Z"},
      // An offset is kept and written back; a zero offset becomes Z.
      {"2025-03-14T19:32:11+01:30", At(1741975331, 0, 90),
       "2025-03-14T19:32:11+01:30"},
      {"2025-03-14T13:02:11.5-05:00", At(1741975331, 500000000, -300),
       "2025-03-14T13:02:11.5-05:00"},
      {"2025-03-14T18:02:11+00:00", At(1741975331), "2025-03-14T18:02:11Z"},
      {"2025-03-14T18:02:11-00:00", At(1741975331), "2025-03-14T18:02:11Z"},
      {"2024-02-29T23:59:59Z", At(1709251199), "2024-02-29T23:59:59Z"},
      {"2000-02-29T00:00:00Z", At(951782400), "2000-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", At(-1, 500000000), "1969-12-31T23:59:59.5Z"},
      {"0001-01-01T00:00:00Z", kZeroStateTime, "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999+23:59",
       At(253402214459, 999999999, 23 * 60 + 59),
       "9999-12-31T23:59:59.999999999+23:59"},
      {"0000-01-01T00:30:00+01:00", At(-62167221000, 0, 60),
       "0000-01-01T00:30:00+01:00"},
  };
  for (const Case& c : cases) {
    auto t = ParseRfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message();
    EXPECT_EQ(*t, c.want) << c.text;
    EXPECT_EQ(FormatRfc3339(*t), c.written) << c.text;
  }
}

// The first group breaks the shape, the second has the right shape with a value out of range, and
// the reason tells the two apart. 2025-03-14T18:02:11 passes all the digit checks and fails on its
// empty zone; ten fraction digits are one too many. 2025 is no leap year, and 1900, divisible by
// 100 but not by 400, is none either; second 60 is refused, so a leap second cannot be read.
TEST(Rfc3339Test, RejectsAnythingElse) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not in RFC 3339 form"},
      {"garbage", "not in RFC 3339 form"},
      {"2025-03-14", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11", "not in RFC 3339 form"},
      {"2025-03-14 18:02:11Z", "not in RFC 3339 form"},
      {"2025-03-14t18:02:11Z", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11z", "not in RFC 3339 form"},
      {"25-03-14T18:02:11Z", "not in RFC 3339 form"},
      {"+2025-03-14T18:02:11Z", "not in RFC 3339 form"},
      {"2025-3-14T18:02:11Z", "not in RFC 3339 form"},
      {"2025-03-14T8:02:11Z", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11.Z", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11,5Z", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11.1234567890Z", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11+0100", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11+01", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11 +01:00", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11Z ", "not in RFC 3339 form"},
      {"2025-03-14T18:02:11ZZ", "not in RFC 3339 form"},
      {"2025-00-14T18:02:11Z", "month out of range"},
      {"2025-13-14T18:02:11Z", "month out of range"},
      {"2025-03-00T18:02:11Z", "day out of range"},
      {"2025-04-31T18:02:11Z", "day out of range"},
      {"2025-02-29T18:02:11Z", "day out of range"},
      {"1900-02-29T18:02:11Z", "day out of range"},
      {"2025-03-14T24:00:00Z", "hour out of range"},
      {"2025-03-14T18:60:11Z", "minute out of range"},
      {"2025-03-14T18:02:60Z", "second out of range"},
      {"2025-03-14T18:02:11+24:00", "time zone offset out of range"},
      {"2025-03-14T18:02:11-01:60", "time zone offset out of range"},
  };
  for (const Case& c : cases) {
    auto t = ParseRfc3339(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message(),
              std::string("parsing time \"") + c.text + "\": " + c.reason);
  }
}

TEST(StateRecordTest, MarkUploadedRecordsTheCurrentUtcTime) {
  State s("unused");
  auto before = std::chrono::system_clock::now();
  s.MarkUploaded("m-1");
  auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(s.IsUploaded("m-1"));
  const StateTime& t = s.uploaded().at("m-1");
  EXPECT_EQ(t.offset_minutes, 0);
  EXPECT_GE(t.nanos, 0);
  EXPECT_LT(t.nanos, 1000000000);
  auto to_seconds = [](auto tp) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               tp.time_since_epoch())
        .count();
  };
  EXPECT_GE(t.unix_seconds, to_seconds(before));
  EXPECT_LE(t.unix_seconds, to_seconds(after));
}

TEST(StateRecordTest, IdsAreExactBytesAndMarkingAgainReplacesTheTime) {
  State s("unused");
  s.MarkUploadedAt("m-1", At(100));
  s.MarkUploadedAt("M-1", At(200));
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.IsUploaded("m-1"));
  EXPECT_TRUE(s.IsUploaded("M-1"));
  EXPECT_FALSE(s.IsUploaded("m-1 "));
  EXPECT_FALSE(s.IsUploaded(""));
  s.MarkUploadedAt("m-1", At(300, 0, 60));
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.uploaded().at("m-1"), At(300, 0, 60));
  s.MarkUploaded("m-1");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.uploaded().at("m-1").offset_minutes, 0);
  EXPECT_GT(s.uploaded().at("m-1").unix_seconds, 300);
}

TEST(StateRecordTest, EncodesTheFileLayout) {
  State s("unused");
  EXPECT_EQ(s.Encode(), "{\n  \"uploaded\": {}\n}");
  // Marked out of order to show that the map sorts by bytes: 'A' comes before 'm', and m-1001
  // before m-1002.
  s.MarkUploadedAt("m-1002", At(1741975331, 200000000));
  s.MarkUploadedAt("m-1001", At(1741975331, 123456700));
  s.MarkUploadedAt("A<&>\"\xFF", At(1741975331, 0, -90));
  EXPECT_EQ(s.Encode(),
            "{\n"
            "  \"uploaded\": {\n"
            "    \"A\\u003c\\u0026\\u003e\\\"\\ufffd\": "
            "\"2025-03-14T16:32:11-01:30\",\n"
            "    \"m-1001\": \"2025-03-14T18:02:11.1234567Z\",\n"
            "    \"m-1002\": \"2025-03-14T18:02:11.2Z\"\n"
            "  }\n"
            "}");
}

// Of these texts, only {"uploaded": {}} fits DecodeWrittenForm; the others fall back to the JSON
// reader, since they have another key, no key, a null or a second member.
TEST(StateDecodeTest, AcceptedDocuments) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  } cases[] = {
      {"null", {}},
      {" {} ", {}},
      {"{\"uploaded\": null}", {}},
      {"{\"uploaded\": {}}", {}},
      {"{\"other\": [1, 2], \"uploaded\": {\"a\": \"2025-03-14T18:02:11Z\"}}",
       {"a"}},
      {"{\"Uploaded\": {\"a\": \"2025-03-14T18:02:11Z\"}}", {"a"}},
      {"{\"UPLOADED\": {\"a\": \"2025-03-14T18:02:11Z\"}}", {"a"}},
      // Later members win: a second object adds to the first, a null
      // clears it.
      {"{\"uploaded\": {\"a\": \"2025-03-14T18:02:11Z\"}, "
       "\"uploaded\": {\"b\": \"2025-03-14T18:02:11Z\"}}",
       {"a", "b"}},
      {"{\"uploaded\": {\"a\": \"2025-03-14T18:02:11Z\"}, \"uploaded\": null}",
       {}},
      // A null time keeps the ID, with the zero time.
      {"{\"uploaded\": {\"a\": null}}", {"a"}},
  };
  for (const Case& c : cases) {
    UploadedMap m;
    Status st = DecodeState(c.text, &m);
    ASSERT_TRUE(st.has_value()) << c.text << ": " << st.error().message();
    std::vector<std::string> ids;
    for (const auto& [id, t] : m) ids.push_back(id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  UploadedMap m;
  // The null for "z" makes the quick reader give up after it has stored "a", so this also covers
  // clearing the map and starting over. The second time for "a" wins: 18:02:12+01:00 is 1741975331
  // + 1 - 3600, or 1741971732.
  ASSERT_TRUE(
      DecodeState("{\"uploaded\": {\"a\": \"2025-03-14T18:02:11Z\", "
                  "\"a\": \"2025-03-14T18:02:12+01:00\", \"z\": null}}",
                  &m));
  EXPECT_EQ(m.at("a"), At(1741975331 + 1 - 3600, 0, 60));
  EXPECT_EQ(m.at("z"), kZeroStateTime);
}

// The form the program writes is read without the JSON reader; every text
// in that form or near it (escapes, other keys, repeated IDs, nulls, bad
// times, bytes that are not UTF-8, text cut short) gives what the JSON
// reader gives: the same IDs and times, or the same error.
TEST(StateDecodeTest, WrittenFormReadsAsTheJsonReaderReads) {
  // The first three are plain IDs and are drawn most often; their byte order is m1, m10, m2, so
  // the draws give repeats and IDs out of order for the map's insert paths. The rest bring
  // escapes, a two-byte character, invalid UTF-8, a control byte, an empty ID and a number, where
  // the two readers could disagree.
  static constexpr std::string_view kIds[] = {"\"m1\"",
                                              "\"m2\"",
                                              "\"m10\"",
                                              "\"caf\\u00e9\"",
                                              "\"caf\xc3\xa9\"",
                                              "\"a\\\"b\"",
                                              "\"\xff\"",
                                              "\"a\\\\b\"",
                                              "\"\"",
                                              "\"\x01\"",
                                              "5"};
  static constexpr std::string_view kTimes[] = {
      "\"2025-03-14T18:02:11Z\"",
      "\"2025-03-14T18:02:11.5+01:00\"",
      "null",
      "\"bad\"",
      "5",
      "\"2025-03-14T18:02:11z\"",
      "\"2025-03-14T18:02:11Z\""};
  static constexpr std::string_view kKeys[] = {"\"uploaded\"", "\"uploaded\"",
                                               "\"Uploaded\"", "\"other\""};
  static constexpr std::string_view kSpace[] = {"", " ", "\n  ", "\t"};
  testing::Rng rng(0x57a7e);
  for (int i = 0; i < 4000; ++i) {
    std::string text = std::string(rng.Pick(kSpace)) + "{";
    const size_t members = rng.Percent(90) ? 1 : rng.Below(3);
    for (size_t m = 0; m < members; ++m) {
      if (m > 0) text += ",";
      text += std::string(rng.Pick(kSpace)) + std::string(rng.Pick(kKeys)) +
              ":" + std::string(rng.Pick(kSpace)) + "{";
      const size_t entries = rng.Below(6);
      for (size_t e = 0; e < entries; ++e) {
        if (e > 0) text += ",";
        text +=
            std::string(rng.Pick(kSpace)) +
            std::string(rng.Percent(85) ? kIds[rng.Below(3)] : rng.Pick(kIds)) +
            ":" + std::string(rng.Pick(kSpace)) +
            std::string(rng.Percent(80) ? kTimes[0] : rng.Pick(kTimes));
      }
      text += std::string(rng.Pick(kSpace)) + "}";
    }
    text += std::string(rng.Pick(kSpace)) + "}" + std::string(rng.Pick(kSpace));
    // Cuts at a random place; the text holds at least its two outer braces here, so Below gets a
    // bound above zero.
    if (rng.Percent(10)) text.resize(rng.Below(text.size()));
    if (rng.Percent(5)) text += rng.Percent(50) ? "x" : "{}";
    SCOPED_TRACE(text);
    UploadedMap fast, general;
    const Status a = DecodeState(text, &fast);
    const Status b = DecodeStateWithJsonReader(text, &general);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      EXPECT_EQ(a.error().message(), b.error().message());
    } else {
      EXPECT_EQ(fast, general);
    }
  }
}

// The messages come from the JSON reader and ParseRfc3339, since the quick reader reports no
// cause. A byte order mark is not white space to the JSON reader; its first byte, 0xEF, is shown
// as the character U+00EF, which is \xC3\xAF in UTF-8.
TEST(StateDecodeTest, RejectedDocuments) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"uploaded\": {\"a\": ", "unexpected end of JSON input"},
      {"garbage", "invalid character 'g' looking for beginning of value"},
      {"\xEF\xBB\xBF{}",
       "invalid character '\xC3\xAF' looking for beginning of value"},
      {"[]", "json: cannot unmarshal array into a state object"},
      {"{\"uploaded\": []}",
       "json: cannot unmarshal array into field uploaded of type object"},
      {"{\"uploaded\": \"x\"}",
       "json: cannot unmarshal string into field uploaded of type object"},
      {"{\"uploaded\": {\"a\": 1741975331}}",
       "json: cannot unmarshal number into field uploaded of type time"},
      {"{\"uploaded\": {\"a\": \"yesterday\"}}",
       "parsing time \"yesterday\": not in RFC 3339 form"},
  };
  for (const Case& c : cases) {
    UploadedMap m;
    Status st = DecodeState(c.text, &m);
    ASSERT_FALSE(st.has_value()) << c.text;
    EXPECT_EQ(st.error().message(), c.message) << c.text;
  }
}

TEST_F(StateTest, PathIsUnderTheConfigurationFolder) {
  std::string sep(1, sys::PathSeparator());
  auto path = SystemLocations().StateFile();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, dir_.path() + sep + "FraymarkUploader" + sep + "state.json");

  // The joined path is cleaned.
  ScopedEnv appdata("AppData", dir_.path() + sep + "." + sep + sep);
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path() + sep + "." + sep + sep);
  path = SystemLocations().StateFile();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, dir_.path() + sep + "FraymarkUploader" + sep + "state.json");
}

TEST_F(StateTest, MissingConfigurationFolderIsAnError) {
  if (OnWindows()) {
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
      ScopedEnv appdata("AppData", value);
      auto path = SystemLocations().StateFile();
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().message(), "%AppData% is not defined");
      auto state = LoadState(SystemLocations());
      ASSERT_FALSE(state.has_value());
      EXPECT_EQ(state.error().message(), "%AppData% is not defined");
    }
    // The name is matched without regard to letter case.
    ScopedEnv gone("AppData", std::nullopt);
    // Set after the removal above, because on Windows both names mean one variable: in the other
    // order the removal would take this value away again.
    ScopedEnv upper("APPDATA", dir_.path());
    auto path = SystemLocations().StateFile();
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, StateFile());
    return;
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", dir_.path());
    auto path = SystemLocations().StateFile();
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, dir_.path() + "/.config/FraymarkUploader/state.json");
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", value);
    ScopedEnv home("HOME", value);
    auto state = LoadState(SystemLocations());
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().message(),
              "neither $XDG_CONFIG_HOME nor $HOME is defined");
  }
}

TEST_F(StateTest, MissingFileGivesEmptyStateAndCreatesNothing) {
  LogCapture log;
  auto state = LoadState(SystemLocations());
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->size(), 0u);
  // A missing file still gives a state that knows its path, so a later Save can create folder and
  // file.
  EXPECT_EQ(state->path(), StateFile());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("FraymarkUploader")));
}

TEST_F(StateTest, SaveThenLoadKeepsIdsAndTimes) {
  auto state = LoadState(SystemLocations());
  ASSERT_TRUE(state.has_value());
  state->MarkUploadedAt("m-1001", At(1741975331, 123456700));
  // With offset 60 the same instant is written an hour later on the clock, 19:02:11.2+01:00.
  // StateTime's equality compares the offset too, so the comparison after loading would fail if
  // the time came back as 18:02:11.2Z.
  state->MarkUploadedAt("m-1002", At(1741975331, 200000000, 60));
  ASSERT_TRUE(state->Save());
  EXPECT_EQ(ReadAll(StateFile()),
            "{\n"
            "  \"uploaded\": {\n"
            "    \"m-1001\": \"2025-03-14T18:02:11.1234567Z\",\n"
            "    \"m-1002\": \"2025-03-14T19:02:11.2+01:00\"\n"
            "  }\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(StateFile() + ".tmp"));

  LogCapture log;
  auto again = LoadState(SystemLocations());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->uploaded(), state->uploaded());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(StateTest, EmptyOrNullUploadedIsSavedAsEmptyObject) {
  // Each round writes over the file that the round before saved. Null and missing members are a
  // valid empty state, so no warning may appear, unlike the empty file in
  // CorruptFileWarnsAndStartsFresh.
  for (const char* text : {"null", "{}", "{\"uploaded\": null}"}) {
    dir_.Write("FraymarkUploader/state.json", text);
    LogCapture log;
    auto state = LoadState(SystemLocations());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->size(), 0u) << text;
    EXPECT_TRUE(log.lines.empty()) << text;
    ASSERT_TRUE(state->Save());
    EXPECT_EQ(ReadAll(StateFile()), "{\n  \"uploaded\": {}\n}") << text;
  }
}

TEST_F(StateTest, CapitalisedMemberIsReadAndSavedLowerCase) {
  dir_.Write("FraymarkUploader/state.json",
             "{\"Uploaded\": {\"m-1\": \"2025-03-14T18:02:11Z\"}}");
  // DecodeWrittenForm compares the key exactly and gives up on "Uploaded"; the JSON reader matches
  // it without regard to case. Encode has the lower-case key built in, so the save changes it.
  auto state = LoadState(SystemLocations());
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->IsUploaded("m-1"));
  ASSERT_TRUE(state->Save());
  EXPECT_EQ(ReadAll(StateFile()),
            "{\n  \"uploaded\": {\n    \"m-1\": \"2025-03-14T18:02:11Z\"\n  "
            "}\n}");
}

TEST_F(StateTest, CorruptFileWarnsAndStartsFresh) {
  // In the last row "m-1" decodes before "soon" fails, which shows that LoadState throws away a
  // partly filled map. The save afterwards therefore holds "new" alone.
  struct Case {
    const char* text;
    const char* cause;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {"{\"uploaded\": {\"m-1\": \"2025-03-14T18:02:11Z\", \"m-2\": \"soon\"}}",
       "parsing time \"soon\": not in RFC 3339 form"},
  };
  for (const Case& c : cases) {
    std::string file = dir_.Write("FraymarkUploader/state.json", c.text);
    LogCapture log;
    auto state = LoadState(SystemLocations());
    ASSERT_TRUE(state.has_value()) << c.text;
    // Nothing decoded before the failure survives.
    EXPECT_EQ(state->size(), 0u) << c.text;
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             std::string("warning: state file corrupt, "
                                         "starting fresh: ") +
                             c.cause});
    EXPECT_EQ(ReadAll(file), c.text);  // left as it is until the next save
    state->MarkUploadedAt("new", At(0));
    ASSERT_TRUE(state->Save());
    EXPECT_EQ(ReadAll(file),
              "{\n  \"uploaded\": {\n    \"new\": \"1970-01-01T00:00:00Z\"\n  "
              "}\n}");
  }
}

TEST_F(StateTest, UnreadableFileIsAnError) {
  // A folder where the file should be cannot be read as a file.
  std::filesystem::create_directories(StateFile());
  LogCapture log;
  auto state = LoadState(SystemLocations());
  ASSERT_FALSE(state.has_value());
  const std::string prefix = "reading state " + StateFile() + ": ";
  // Just the prefix is fixed, since the rest is the wording of the underlying error; the check of
  // cause() below then ties that rest to the wrapped error.
  EXPECT_EQ(state.error().message().substr(0, prefix.size()), prefix)
      << state.error().message();
  EXPECT_GT(state.error().message().size(), prefix.size());
  ASSERT_NE(state.error().cause(), nullptr);
  EXPECT_EQ(prefix + state.error().cause()->message(), state.error().message());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(StateTest, SaveReplacesStaleTemporaryFileAndKeepsOldFileUntilRename) {
  // A save that stopped after writing the temporary file: the old state
  // is what loads.
  dir_.Write("FraymarkUploader/state.json",
             "{\"uploaded\": {\"old\": \"2025-03-14T18:02:11Z\"}}");
  // Longer than the new state text, so a write that did not truncate it would leave x characters
  // behind the JSON and the reload would not find two IDs.
  dir_.Write("FraymarkUploader/state.json.tmp", std::string(5000, 'x'));
  auto state = LoadState(SystemLocations());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->size(), 1u);
  EXPECT_TRUE(state->IsUploaded("old"));
  state->MarkUploadedAt("new", At(0));
  ASSERT_TRUE(state->Save());
  EXPECT_FALSE(std::filesystem::exists(StateFile() + ".tmp"));
  auto again = LoadState(SystemLocations());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 2u);
}

TEST_F(StateTest, SaveFailuresAreReturned) {
  // The configuration folder is a file: the state folder cannot be made.
  std::string blocker = dir_.Write("blocker", "x");
  ScopedEnv appdata("AppData", blocker);
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker);
  // Loading still works, since a path below a plain file counts as not found; the failure shows up
  // when Save tries to make the folder.
  auto state = LoadState(SystemLocations());
  ASSERT_TRUE(state.has_value()) << state.error().message();
  state->MarkUploadedAt("m-1", At(0));
  Status st = state->Save();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find(blocker), std::string::npos)
      << st.error().message();

  // The temporary file's name is taken by a folder: nothing is written.
  std::string file = dir_.Write("FraymarkUploader/state.json", "old");
  std::filesystem::create_directories(file + ".tmp");
  State other(file);
  other.MarkUploadedAt("m-1", At(0));
  st = other.Save();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find(file + ".tmp"), std::string::npos)
      << st.error().message();
  EXPECT_EQ(ReadAll(file), "old");

  // The state file's name is taken by a folder that is not empty: the
  // temporary file is written, the rename fails, and the temporary file is
  // not left behind.
  std::string taken = dir_.Native("taken/state.json");
  dir_.Write("taken/state.json/inner", "x");
  State third(taken);
  third.MarkUploadedAt("m-1", At(0));
  st = third.Save();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find(taken), std::string::npos)
      << st.error().message();
  EXPECT_FALSE(std::filesystem::exists(taken + ".tmp"));
}

// ---- Saves killed at random moments ----

constexpr char kCrashEnv[] = "FRAYMARK_STATE_CRASH_CHILD";
// Must spell the suite and test name exactly as the TEST below does, since it is passed as the
// filter. gtest leaves out tests whose names start with DISABLED_ unless told otherwise, which
// keeps the child's loop out of ordinary runs.
constexpr char kCrashTest[] = "StateCrashChild.DISABLED_SavesUntilKilled";
constexpr size_t kSeedEntries = 3000;
// More than 1, so that the parent can tell a whole save from part of one by the remainder.
constexpr size_t kEntriesPerSave = 7;

std::string CrashId(size_t i) {
  char buf[32];
  // Seven digits with leading zeros make byte order equal to number order, so m-0000009 comes
  // before m-0000010; without them m-10 would sort before m-9. This holds up to 9999999.
  std::snprintf(buf, sizeof buf, "m-%07zu", i);
  return buf;
}

// The state holds exactly the IDs 0 to n-1, as every save of the child
// leaves it.
bool HoldsFirstIds(const State& s) {
  // The map runs in byte order, which for these IDs is number order, so a gap or a foreign ID
  // breaks the match at its place. IDs missing from the end go unnoticed and an empty state
  // passes, so the parent checks the size as well.
  size_t i = 0;
  for (const auto& entry : s.uploaded()) {
    if (entry.first != CrashId(i++)) return false;
  }
  return true;
}

// Run by the crash test in a child process: adds IDs in order and saves,
// again and again, until it is killed (or a minute has passed).
TEST(StateCrashChild, DISABLED_SavesUntilKilled) {
  // An ordinary run with disabled tests switched on stops here, so it does not save into a
  // configuration folder that no parent has prepared.
  if (!sys::GetEnv(kCrashEnv)) GTEST_SKIP() << "runs only as a child";
  auto state = LoadState(SystemLocations());
  ASSERT_TRUE(state.has_value());
  ASSERT_TRUE(HoldsFirstIds(*state));
  // IDs run from 0 to n-1, so the count is also the next number, and each child goes on where the
  // killed one's file ends.
  size_t n = state->size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool started = false;
  while (std::chrono::steady_clock::now() < deadline) {
    for (size_t k = 0; k < kEntriesPerSave; ++k)
      state->MarkUploaded(CrashId(n++));
    ASSERT_TRUE(state->Save());
    if (!started) {
      // Tells the parent that at least one save has completed.
      ASSERT_TRUE(sys::WriteFileSynced(state->path() + ".started", "1"));
      started = true;
    }
  }
}

TEST_F(StateTest, SavesKilledAtRandomMomentsLeaveOldOrNewFile) {
  auto exe = sys::ExecutablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  {
    // Saved before the first child starts, so the child loads 3000 IDs and the first kill already
    // has an old file to fall back on.
    State seed(StateFile());
    for (size_t i = 0; i < kSeedEntries; ++i) seed.MarkUploaded(CrashId(i));
    ASSERT_TRUE(seed.Save());
  }
  std::string marker = StateFile() + ".started";
  // Set in this process and inherited by the children; the folder variables set by StateTest reach
  // them the same way, so parent and child use one state file.
  ScopedEnv child_mode(kCrashEnv, "1");
  std::mt19937 rng(std::random_device{}());
  // Process start-up under Wine is slow; fewer rounds keep the test short.
  const int rounds = OnWindows() ? 12 : 40;
  size_t last = kSeedEntries;
  for (int round = 0; round < rounds; ++round) {
    // The marker of the previous round would end the wait before this child had saved at all.
    std::filesystem::remove(marker);
    auto child =
        sys::StartProcess(*exe, {"--gtest_filter=" + std::string(kCrashTest),
                                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.has_value()) << child.error().message();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(marker) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool started = std::filesystem::exists(marker);
    if (started) {
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<int>(0, 30000)(rng)));
    }
    // Comes before the check of `started`, so a child that never saved is not left running when
    // the test ends there.
    ASSERT_TRUE(sys::KillProcess(&*child));
    ASSERT_TRUE(started) << "the child did not start saving";

    LogCapture log;
    // A kill may leave a temporary file, which loading ignores and the next child's first save
    // writes over. A state with a value proves little, because a damaged file also gives one; the
    // quiet log is what shows that the text decoded.
    auto state = LoadState(SystemLocations());
    ASSERT_TRUE(state.has_value()) << state.error().message();
    EXPECT_TRUE(log.lines.empty())
        << "round " << round << ": " << log.lines.front();
    ASSERT_TRUE(HoldsFirstIds(*state)) << "round " << round;
    // At least the save that wrote the marker is there.
    ASSERT_GT(state->size(), last) << "round " << round;
    // With 3000 at the start, 3014 passes and 3010 fails, as 10 leaves 3 when divided by 7: a
    // save's IDs are there together or not at all.
    ASSERT_EQ((state->size() - kSeedEntries) % kEntriesPerSave, 0u);
    last = state->size();
  }
}

}  // namespace
}  // namespace fraymark

namespace fraymark {
namespace {

// The answer follows every change of the IDs, also once it has been asked
// (and its index built), in a copy and in a moved state.
TEST(StateRecordTest, IsUploadedFollowsEveryChange) {
  State s("state.json");
  // Builds the index while the map is empty, so the mark that follows has to add to it rather than
  // rely on a later build.
  EXPECT_FALSE(s.IsUploaded("a"));
  s.MarkUploaded("a");
  EXPECT_TRUE(s.IsUploaded("a"));
  s.MarkUploaded("b-a-rather-long-match-id-0001");
  EXPECT_TRUE(s.IsUploaded("b-a-rather-long-match-id-0001"));
  EXPECT_FALSE(s.IsUploaded("b-a-rather-long-match-id-000"));
  // Each call drops the index, which is what lets changes made through the raw pointer be seen:
  // the next IsUploaded builds it again. A pointer kept past that question and used later would
  // change the map behind the index.
  s.mutable_uploaded()->emplace("c", kZeroStateTime);
  s.mutable_uploaded()->erase("a");
  EXPECT_TRUE(s.IsUploaded("c"));
  EXPECT_FALSE(s.IsUploaded("a"));
  State copy = s;
  // Destroys the keys of `s`. The copy's index must not hold views into them, so IdIndex copies as
  // empty and is built again from the copy's own keys at the next question.
  s.mutable_uploaded()->clear();
  EXPECT_FALSE(s.IsUploaded("c"));
  EXPECT_TRUE(copy.IsUploaded("c"));
  // The copy's index exists by now, so "d" is added to it at once, and the move below takes map
  // and index together; its views stay valid because the map's nodes keep their place in memory.
  copy.MarkUploaded("d");
  State moved = std::move(copy);
  EXPECT_TRUE(moved.IsUploaded("d"));
  EXPECT_TRUE(moved.IsUploaded("b-a-rather-long-match-id-0001"));
}

}  // namespace
}  // namespace fraymark

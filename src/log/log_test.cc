/*
 * Captures the lines logf hands to a sink and compares them with the expected text, which has no
 * line break.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fraymark {
namespace {

TEST(LogTest, FormatsOneLinePerCallThroughTheCurrentSink) {
  std::vector<std::string> lines;
  LogSink old = SetLogSink([&](const std::string& l) { lines.push_back(l); });
  logf("%s: %d match(es) in file \xe2\x80\x94 %d new", "ACC", 3, 2);
  logf("plain");
  // Restored before the asserts: a failed ASSERT_EQ returns at once and would leave a sink that
  // refers to the dead `lines`.
  SetLogSink(old);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ACC: 3 match(es) in file \xe2\x80\x94 2 new");
  EXPECT_EQ(lines[1], "plain");
}

TEST(LogTest, LongLinesAreNotCut) {
  std::string got;
  LogSink old = SetLogSink([&](const std::string& l) { got = l; });
  std::string big(100000, 'x');
  logf("<%s>", big.c_str());
  SetLogSink(old);
  EXPECT_EQ(got, "<" + big + ">");
}

}  // namespace
}  // namespace fraymark

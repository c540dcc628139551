#include "flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fraymark {
namespace {

const char kProgram[] = "/opt/fraymark/FraymarkUploader";

const char kUsage[] =
    "Usage of /opt/fraymark/FraymarkUploader:\n"
    "  -config string\n"
    "    \tpath to config.json (default: next to the exe)\n"
    "  -dump\n"
    "    \tparse SavedVariables and print matches as JSON, then exit\n"
    "  -once\n"
    "    \tupload new matches once, then exit\n"
    "  -watch\n"
    "    \twatch and upload from the console (no GUI)\n";

std::vector<std::string> Argv(std::vector<std::string> rest) {
  rest.insert(rest.begin(), kProgram);
  return rest;
}

std::string Show(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "]";
  return out;
}

TEST(FlagsTest, UsageTextIsExact) {
  EXPECT_EQ(UsageText(kProgram), kUsage);
  // The program is printed as it is, backslashes and spaces included.
  const std::string flag_lines =
      std::string(kUsage).substr(std::string(kUsage).find('\n') + 1);
  EXPECT_EQ(UsageText(R"(C:\Games\Fraymark Uploader.exe)"),
            "Usage of C:\\Games\\Fraymark Uploader.exe:\n" + flag_lines);
  EXPECT_EQ(UsageText(""), "Usage of :\n" + flag_lines);
}

TEST(FlagsTest, ValidCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    Mode mode;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "", Mode::kWindow, {}},
      {{"-once"}, "", Mode::kOnce, {}},
      {{"--once"}, "", Mode::kOnce, {}},
      {{"-dump", "-once"}, "", Mode::kDump, {}},
      {{"-once", "-watch"}, "", Mode::kWatch, {}},
      // -dump wins over -watch, and -watch over -once, in any order.
      {{"-watch", "-dump", "-once"}, "", Mode::kDump, {}},
      {{"-watch", "-once"}, "", Mode::kWatch, {}},
      {{"-once=false"}, "", Mode::kWindow, {}},
      {{"--watch=true"}, "", Mode::kWatch, {}},
      // The last of repeated flags wins.
      {{"-once", "-once=0"}, "", Mode::kWindow, {}},
      {{"-once=F", "--once=T"}, "", Mode::kOnce, {}},
      {{"-config", "a.json", "-config=b.json"}, "b.json", Mode::kWindow, {}},
      // -config takes the next argument whatever it is.
      {{"-config", "my config.json"}, "my config.json", Mode::kWindow, {}},
      {{"-config", "-once"}, "-once", Mode::kWindow, {}},
      {{"-config", "--"}, "--", Mode::kWindow, {}},
      {{"--config", ""}, "", Mode::kWindow, {}},
      {{"-config=", "-dump"}, "", Mode::kDump, {}},
      // The name ends at the first '=': the value may hold more of them.
      {{"--config=a=b.json"}, "a=b.json", Mode::kWindow, {}},
      {{R"(-config=C:\x\config.json)"},
       R"(C:\x\config.json)",
       Mode::kWindow,
       {}},
      // A bare word ends the flags; it and everything after are left over.
      {{"word", "-once"}, "", Mode::kWindow, {"word", "-once"}},
      {{"-dump", "word", "-x"}, "", Mode::kDump, {"word", "-x"}},
      {{"-", "-once"}, "", Mode::kWindow, {"-", "-once"}},
      {{"", "-once"}, "", Mode::kWindow, {"", "-once"}},
      // "--" ends the flags and is consumed.
      {{"--", "-once"}, "", Mode::kWindow, {"-once"}},
      {{"-watch", "--", "--", "-x"}, "", Mode::kWatch, {"--", "-x"}},
      // Help after the flags have ended is just an argument.
      {{"word", "-h"}, "", Mode::kWindow, {"word", "-h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.args));
    FlagsOutcome o = ParseFlags(Argv(c.args));
    ASSERT_TRUE(o.flags.has_value()) << o.stderr_text;
    EXPECT_EQ(o.flags->config, c.config);
    EXPECT_EQ(o.flags->mode, c.mode);
    EXPECT_EQ(o.flags->args, c.rest);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.stderr_text, "");
  }
}

TEST(FlagsTest, BooleanValueSpellings) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    FlagsOutcome o = ParseFlags(Argv({std::string("-dump=") + v}));
    ASSERT_TRUE(o.flags.has_value()) << v;
    EXPECT_EQ(o.flags->mode, Mode::kDump) << v;
  }
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    FlagsOutcome o = ParseFlags(Argv({"-dump", std::string("-dump=") + v}));
    ASSERT_TRUE(o.flags.has_value()) << v;
    EXPECT_EQ(o.flags->mode, Mode::kWindow) << v;
  }
}

TEST(FlagsTest, ErrorsGiveMessageUsageAndExitCode2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-Once"}, "flag provided but not defined: -Once"},
      {{"-once", "-c"}, "flag provided but not defined: -c"},
      {{"-o=="}, "flag provided but not defined: -o"},
      {{"-once=yes"}, R"(invalid boolean value "yes" for -once: parse error)"},
      {{"-once="}, R"(invalid boolean value "" for -once: parse error)"},
      {{"--watch=tRuE"},
       R"(invalid boolean value "tRuE" for -watch: parse error)"},
      {{"-dump= 1"}, R"(invalid boolean value " 1" for -dump: parse error)"},
      {{R"(-dump=a"b\c)"},
       R"(invalid boolean value "a\"b\\c" for -dump: parse error)"},
      {{"-dump=\t\xff"},
       R"(invalid boolean value "\t\xff" for -dump: parse error)"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-once", "--config"}, "flag needs an argument: -config"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      // Parsing stops at the first error: a later -h does not count.
      {{"-x", "-h"}, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.args));
    FlagsOutcome o = ParseFlags(Argv(c.args));
    EXPECT_FALSE(o.flags.has_value());
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.stderr_text, c.message + "\n" + kUsage);
  }
}

TEST(FlagsTest, HelpPrintsUsageOnlyAndExitCode0) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},     {"-help"},       {"--h"},
      {"--help"}, {"-h=1"},        {"-help=anything"},
      {"-h="},    {"-once", "-h"}, {"-config", "x", "--help", "-x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Show(args));
    FlagsOutcome o = ParseFlags(Argv(args));
    EXPECT_FALSE(o.flags.has_value());
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.stderr_text, kUsage);
  }
}

TEST(FlagsTest, UsageNamesTheProgramAsStarted) {
  FlagsOutcome o = ParseFlags({R"(.\FraymarkUploader.exe)", "-nope"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_TRUE(
      o.stderr_text.starts_with("flag provided but not defined: -nope\n"
                                R"(Usage of .\FraymarkUploader.exe:)"
                                "\n  -config string\n"))
      << o.stderr_text;
}

TEST(FlagsTest, NoArgumentsAtAllIsTheWindowMode) {
  // A process started with argc == 0 has not even its own name.
  FlagsOutcome o = ParseFlags({});
  ASSERT_TRUE(o.flags.has_value());
  EXPECT_EQ(o.flags->mode, Mode::kWindow);
  EXPECT_TRUE(o.flags->args.empty());
  EXPECT_EQ(o.flags->config, "");
}

}  // namespace
}  // namespace fraymark

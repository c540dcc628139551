// Replays the fuzz targets' seed corpora and every input that once made a
// target crash, hang or leak (fuzz/regressions/<target>/) through the same
// target functions that the libFuzzer programs call, on every build. A
// target ends the process on a broken property, which fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "targets.h"

namespace fraymark::fuzz {

// Test names and messages show a target by its name.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

// fuzz/ of the source tree: FRAYMARK_FUZZ_DIR when set, else the folder
// the build was configured from.
fs::path FuzzDir() {
  if (const char* dir = std::getenv("FRAYMARK_FUZZ_DIR"); dir && *dir) {
    return fs::path(dir);
  }
  return fs::path(FRAYMARK_SOURCE_DIR) / "fuzz";
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FuzzReplayTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplayTest, SeedsAndRegressionsPass) {
  const Target& target = GetParam();
  const std::vector<fs::path> seeds =
      FilesIn(FuzzDir() / "corpus" / target.name);
  // Every target has seeds: none found means the folder is not where the
  // test looks, and the regressions would be skipped unseen.
  ASSERT_FALSE(seeds.empty())
      << "no seed corpus in " << (FuzzDir() / "corpus" / target.name);
  std::vector<fs::path> inputs = seeds;
  for (const fs::path& p : FilesIn(FuzzDir() / "regressions" / target.name)) {
    inputs.push_back(p);
  }
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    target.run(ReadAll(input));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest,
                         ::testing::ValuesIn(Targets().begin(),
                                             Targets().end()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fraymark::fuzz

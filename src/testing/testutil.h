// Helpers shared by the unit tests: a temporary folder that is removed
// again, writing files into it, a compact text of a Value, and an
// environment variable set for one scope. Test code only.
#ifndef FRAYMARK_TESTING_TESTUTIL_H_
#define FRAYMARK_TESTING_TESTUTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/repr.h"
#include "text/path.h"
#include "text/value.h"

namespace fraymark::testing {

// Sets an environment variable for the life of the object, then puts the
// old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(sys::GetEnv(name_)) {
    EXPECT_TRUE(sys::SetEnv(name_, value).has_value());
  }
  ~ScopedEnv() { (void)sys::SetEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("fraymark-test-" + std::to_string(stamp) + "-" +
             std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder in the program's native form (ASCII test paths only).
  std::string path() const {
    return CleanPath(path_.string(), NativePathStyle());
  }

  // Writes `data` to `relative` (with '/' separators), making folders.
  std::string Write(const std::string& relative, const std::string& data) {
    std::filesystem::path p = path_ / std::filesystem::path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return CleanPath(p.string(), NativePathStyle());
  }

  // The native form of `relative` below this folder.
  std::string Native(const std::string& relative) const {
    return CleanPath((path_ / std::filesystem::path(relative)).string(),
                     NativePathStyle());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_TESTUTIL_H_

// Helpers shared by the unit tests: a temporary folder that is removed
// again, and writing files into it. Test code only.
#ifndef FRAYMARK_TESTUTIL_H_
#define FRAYMARK_TESTUTIL_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "path.h"

namespace fraymark::testing {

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

#endif  // FRAYMARK_TESTUTIL_H_

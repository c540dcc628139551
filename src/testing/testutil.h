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

// A compact, unambiguous text of a Value: 7 (integer), f:7.5 (float),
// "s" (string, bytes outside printable ASCII as \xHH), null, true, [a,b],
// {k:v} with keys in map order.
inline std::string Repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return v.as_bool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(v.as_int());
    case Value::Kind::kFloat: {
      double d = v.as_float();
      if (std::isnan(d)) return "f:nan";
      if (std::isinf(d)) return d > 0 ? "f:inf" : "f:-inf";
      char buf[40];
      std::snprintf(buf, sizeof buf, "f:%.17g", d);
      return buf;
    }
    case Value::Kind::kString: {
      std::string out = "\"";
      for (unsigned char c : v.as_string()) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
          out += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
      }
      return out + "\"";
    }
    case Value::Kind::kList: {
      std::string out = "[";
      for (const Value& e : v.as_list()) {
        if (out.size() > 1) out += ",";
        out += Repr(e);
      }
      return out + "]";
    }
    case Value::Kind::kMap: {
      std::string out = "{";
      for (const auto& [k, e] : v.as_map()) {
        if (out.size() > 1) out += ",";
        out += k;
        out += ":" + Repr(e);
      }
      return out + "}";
    }
  }
  return "?";
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_TESTUTIL_H_

// Lexical path operations for POSIX and Windows rules (see path.h). The
// algorithms follow the path rules of Go's path/filepath package, which the
// program's observable paths are defined by.
#include "text/path.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/sys.h"
#include "text/quote.h"

namespace fraymark {
namespace {

bool IsSep(char c, PathStyle s) {
  return c == '/' || (s == PathStyle::kWindows && c == '\\');
}

char Separator(PathStyle s) { return s == PathStyle::kWindows ? '\\' : '/'; }

// On Windows every '/' becomes a backslash; POSIX paths are returned unchanged.
std::string FromSlash(std::string_view p, PathStyle s) {
  std::string out(p);
  if (s == PathStyle::kWindows) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

// Windows: whether `p` begins with `prefix`, ignoring ASCII letter case and
// taking both separators as equal; a longer `p` must continue with a
// separator.
bool HasPrefixFold(std::string_view p, std::string_view prefix) {
  constexpr PathStyle kWin = PathStyle::kWindows;
  if (p.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (IsSep(prefix[i], kWin)) {
      if (!IsSep(p[i], kWin)) return false;
    } else if (AsciiUpper(prefix[i]) != AsciiUpper(p[i])) {
      return false;
    }
  }
  return p.size() == prefix.size() || IsSep(p[prefix.size()], kWin);
}

// Windows: length of the volume of a UNC path whose host starts at
// `prefix_len`: up to (not including) the second separator from there.
size_t UncLen(std::string_view p, size_t prefix_len) {
  int count = 0;
  for (size_t i = prefix_len; i < p.size(); ++i) {
    if (IsSep(p[i], PathStyle::kWindows) && ++count == 2) return i;
  }
  return p.size();
}

// Windows: `n`, unless the first `n` bytes hold a ".." element (then the
// path has no volume at all).
size_t ValidVolumeNameLen(std::string_view p, size_t n) {
  std::string_view v = p.substr(0, n);
  size_t start = 0;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || IsSep(v[i], PathStyle::kWindows)) {
      if (v.substr(start, i - start) == "..") return 0;
      start = i + 1;
    }
  }
  return n;
}

// Length of the leading volume name: a drive ("C:"), a UNC share
// ("\\host\share"), or a device path ("\\.\C:", "\\?\UNC\host\share",
// "\??\C:"). Always 0 on POSIX.
size_t VolumeNameLen(std::string_view p, PathStyle s) {
  if (s == PathStyle::kPosix) return 0;
  constexpr PathStyle kWin = PathStyle::kWindows;
  if (p.size() >= 2 && p[1] == ':') return 2;
  if (p.empty() || !IsSep(p[0], kWin)) return 0;
  if (HasPrefixFold(p, R"(\\.)") || HasPrefixFold(p, R"(\\?)") ||
      HasPrefixFold(p, R"(\??)")) {
    if (p.size() == 3) return 3;
    // Past the prefix and its separator: "UNC\host\share" or one element.
    std::string_view rest = p.substr(4);
    if (HasPrefixFold(rest, "UNC")) {
      return ValidVolumeNameLen(
          p, UncLen(p, std::string_view(R"(\\.\UNC\)").size()));
    }
    for (size_t i = 0; i < rest.size(); ++i) {
      if (IsSep(rest[i], kWin)) return ValidVolumeNameLen(p, 4 + i);
    }
    return ValidVolumeNameLen(p, p.size());
  }
  if (p.size() >= 2 && IsSep(p[1], kWin)) {
    return ValidVolumeNameLen(p, UncLen(p, 2));
  }
  return 0;
}

std::string VolumeName(std::string_view p, PathStyle s) {
  return FromSlash(p.substr(0, VolumeNameLen(p, s)), s);
}

// The output of CleanPath as Go's filepath.Clean builds it: while the
// output equals the input's prefix nothing is copied; at the first
// difference a working buffer of the input's length is made (zero bytes past
// the copied prefix) and written from then on. Whether that happened, and
// what the buffer holds, decide how a relative Windows path is protected
// from reading as a volume.
struct CleanBuf {
  explicit CleanBuf(std::string_view p) : path(p) {}

  std::string_view path;  // the input after its volume name
  std::string buf;        // the working buffer, once the output differs
  bool diverged = false;
  size_t w = 0;  // length of the output

  char At(size_t i) const { return diverged ? buf[i] : path[i]; }

  void Append(char c) {
    if (!diverged) {
      if (w < path.size() && path[w] == c) {
        ++w;
        return;
      }
      buf.assign(path.size(), '\0');
      buf.replace(0, w, path.substr(0, w));
      diverged = true;
    }
    if (w < buf.size()) {
      buf[w] = c;
    } else {
      buf.push_back(c);
    }
    ++w;
  }

  void Prepend(std::string_view prefix) {
    buf.insert(0, prefix);
    w += prefix.size();
  }

  std::string Output() const {
    return std::string(diverged ? std::string_view(buf) : path, 0, w);
  }
};

// Windows: keeps a cleaned relative path from turning into a drive-relative
// path ("a/../c:" would read as drive c:) or a root local device path
// ("\a\..\??\c:\x" would read as "\??\c:\x"). Like Go, it looks only
// at outputs that differ from the input, and reads the whole working buffer,
// so bytes that a later ".." took back still count.
void ProtectRelative(CleanBuf& out) {
  const std::string& buf = out.buf;
  for (char c : buf) {
    if (IsSep(c, PathStyle::kWindows)) break;
    if (c == ':') {
      out.Prepend(".\\");
      return;
    }
  }
  if (buf.size() >= 3 && IsSep(buf[0], PathStyle::kWindows) && buf[1] == '?' &&
      buf[2] == '?') {
    out.Prepend("\\.");
  }
}

}  // namespace

PathStyle NativePathStyle() {
  return sys::PathSeparator() == '\\' ? PathStyle::kWindows : PathStyle::kPosix;
}

std::string CleanPath(std::string_view original, PathStyle s) {
  const size_t vol_len = VolumeNameLen(original, s);
  const std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    if (vol_len > 1 && IsSep(original[0], s) && IsSep(original[1], s)) {
      return FromSlash(original, s);  // a UNC or device volume alone
    }
    return std::string(original) + ".";
  }
  const bool rooted = IsSep(path[0], s);
  const size_t n = path.size();
  CleanBuf out(path);
  // r: next byte to read; dotdot: where ".." must stop backtracking (after
  // the root, or after a leading run of "../" elements).
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.Append(Separator(s));
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSep(path[r], s)) {
      ++r;  // empty element
    } else if (path[r] == '.' && (r + 1 == n || IsSep(path[r + 1], s))) {
      ++r;  // "." element
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || IsSep(path[r + 2], s))) {
      r += 2;  // ".." element
      if (out.w > dotdot) {
        --out.w;
        while (out.w > dotdot && !IsSep(out.At(out.w), s)) --out.w;
      } else if (!rooted) {
        if (out.w > 0) out.Append(Separator(s));
        out.Append('.');
        out.Append('.');
        dotdot = out.w;
      }
    } else {
      if ((rooted && out.w != 1) || (!rooted && out.w != 0)) {
        out.Append(Separator(s));
      }
      for (; r < n && !IsSep(path[r], s); ++r) out.Append(path[r]);
    }
  }
  if (out.w == 0) out.Append('.');
  if (s == PathStyle::kWindows && vol_len == 0 && out.diverged) {
    ProtectRelative(out);
  }
  return FromSlash(std::string(original.substr(0, vol_len)) + out.Output(), s);
}

std::string JoinPath(const std::vector<std::string>& parts, PathStyle s) {
  if (s == PathStyle::kPosix) {
    std::string joined;
    bool started = false;
    for (const std::string& e : parts) {
      if (!started && e.empty()) continue;
      if (started) joined.push_back('/');
      joined += e;
      started = true;
    }
    return started ? CleanPath(joined, s) : std::string();
  }
  std::string b;
  char last = 0;
  for (const std::string& part : parts) {
    std::string_view e = part;
    if (b.empty()) {
      // The first non-empty part is taken as it is.
    } else if (IsSep(last, s)) {
      // Leading separators of the next part would make a UNC path out of
      // parts that are none.
      while (!e.empty() && IsSep(e[0], s)) e.remove_prefix(1);
      // "\" followed by "??" would make a root local device path.
      if (b.size() == 1 && e.starts_with("??") &&
          (e.size() == 2 || IsSep(e[2], s))) {
        b += ".\\";
      }
    } else if (last == ':' &&
               !(b.size() >= 2 && IsSep(b[0], s) && IsSep(b[1], s))) {
      // "C:" joined with "f" stays relative to drive C's folder: "C:f".
    } else {
      b.push_back('\\');
      last = '\\';
    }
    if (!e.empty()) {
      b += e;
      last = e.back();
    }
  }
  return b.empty() ? std::string() : CleanPath(b, s);
}

std::string DirName(std::string_view p, PathStyle s) {
  const size_t vol_len = VolumeNameLen(p, s);
  size_t i = p.size();
  while (i > vol_len && !IsSep(p[i - 1], s)) --i;
  std::string dir = CleanPath(p.substr(vol_len, i - vol_len), s);
  std::string vol = VolumeName(p, s);
  if (dir == "." && vol.size() > 2) return vol;  // a UNC volume alone
  return vol + dir;
}

std::string BaseName(std::string_view p, PathStyle s) {
  if (p.empty()) return ".";
  while (!p.empty() && IsSep(p.back(), s)) p.remove_suffix(1);
  p.remove_prefix(VolumeNameLen(p, s));
  size_t i = p.size();
  while (i > 0 && !IsSep(p[i - 1], s)) --i;
  p.remove_prefix(i);
  if (p.empty()) return std::string(1, Separator(s));
  return std::string(p);
}

}  // namespace fraymark

// Lexical path operations with the rules of one operating system, chosen by
// PathStyle, so that the Windows rules run (and are tested) on every build:
// cleaning, joining, parent folder and last element. Nothing here touches
// the file system. Pure functions; any thread
// may call them.
#ifndef FRAYMARK_TEXT_PATH_H_
#define FRAYMARK_TEXT_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fraymark {

enum class PathStyle {
  // Separator '/'; no volume names.
  kPosix,
  // Separators backslash and '/' (written as backslash); volume names such
  // as "C:", "\\host\share" and "\\?\C:".
  kWindows,
};

// The style of the system the program runs on.
PathStyle NativePathStyle();

// The shortest equivalent path by purely lexical processing: repeated
// separators merged, "." elements dropped, an inner ".." removed with the
// element before it, ".." at the start of a rooted path dropped. Ends in a
// separator only at a root (/, C:\, \\host\share\ and the like). "" gives
// ".". On Windows the volume name is kept, '/' becomes a backslash, and a
// relative path never turns into a volume or device path: a/../c: gives .\c:
// rather than c:.
std::string CleanPath(std::string_view p, PathStyle s);

// Joins the parts with the separator, skipping empty parts, and cleans the
// result; "" when every part is empty. On Windows a drive without a
// separator stays relative to that drive ("C:" and "a" give "C:a").
std::string JoinPath(const std::vector<std::string>& parts, PathStyle s);

// All but the last element, cleaned; "." for a path without separator. The
// parent of a root is the root itself: "/", a drive root, a share root.
std::string DirName(std::string_view p, PathStyle s);

// The last element after trailing separators are dropped; "." for "", the
// separator for a path of separators only (after the volume on Windows).
std::string BaseName(std::string_view p, PathStyle s);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_PATH_H_

// Lexical path operations with the rules of one operating system, chosen by
// PathStyle, so that the Windows rules run (and are tested) on every build:
// cleaning, joining, parent folder, last element and single-name pattern
// matching. Nothing here touches the file system. Pure functions; any thread
// may call them.
#ifndef FRAYMARK_TEXT_PATH_H_
#define FRAYMARK_TEXT_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fraymark {

enum class PathStyle {
  // Separator '/'; no volume names; a backslash escapes in patterns.
  kPosix,
  // Separators backslash and '/' (written as backslash); volume names such
  // as "C:", "\\host\share" and "\\?\C:"; no escapes in patterns.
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

// Whether `name` as a whole matches the shell pattern: '*' any run of
// non-separator characters, '?' one non-separator character, "[...]" a
// class of characters and ranges ("[a-z]", negated by a leading '^'), and
// on POSIX a backslash makes the next character literal (on Windows it is the
// separator). A malformed pattern gives the error "syntax error in pattern",
// also when the name fails to match before the fault is reached.
Result<bool> MatchPattern(std::string_view pattern, std::string_view name,
                          PathStyle s);

// Whether `p` holds a character with a meaning in patterns: '*', '?', '['
// and, on POSIX, a backslash.
bool HasMeta(std::string_view p, PathStyle s);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_PATH_H_

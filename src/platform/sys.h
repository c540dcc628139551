// Operating-system facilities behind one portable interface: files, folders,
// the environment, the executable's path and the standard streams. Text is
// UTF-8 throughout; the Windows implementation converts to UTF-16 at the
// boundary. All functions may be called from any thread.
#ifndef FRAYMARK_PLATFORM_SYS_H_
#define FRAYMARK_PLATFORM_SYS_H_

#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace fraymark::sys {

// '\\' on Windows, '/' elsewhere.
char PathSeparator();

// Full path of the running executable, or an error.
Result<std::string> ExecutablePath();

// Value of an environment variable; nullopt when unset. On Windows the name
// is matched without regard to letter case.
std::optional<std::string> GetEnv(const std::string& name);

// Reads a whole file. A missing file or folder gives Error::Kind::kNotFound.
// Messages name the operation and the path: "open x: reason".
Result<std::string> ReadFile(const std::string& path);

struct DirEntry {
  std::string name;
  bool is_dir = false;
};
// Lists a folder's entries (without "." and ".."), in no particular order.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// True when `path` names an existing folder.
bool IsDir(const std::string& path);

// Creates a folder and its missing parents (mode 0755 where it applies);
// an existing folder is fine.
Status MakeDirs(const std::string& path);

// Creates or empties `path` (mode 0644), writes `data` and flushes it to
// stable storage before returning.
Status WriteFileSynced(const std::string& path, const std::string& data);

// Renames `from` to `to`, replacing `to`, then flushes the folder entry
// where the system allows it.
Status ReplaceFile(const std::string& from, const std::string& to);

// The program's arguments as UTF-8, the program's path first. On Windows
// they come from the wide command line, not from `argv`.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Puts standard output and error in binary mode (no "\r\n" translation).
void InitStdio();

// Writes bytes to standard output or error. On a Windows console the UTF-8
// text is written as characters; to a file or pipe the bytes go unchanged.
Status WriteStdout(const std::string& bytes);
Status WriteStderr(const std::string& bytes);

}  // namespace fraymark::sys

#endif  // FRAYMARK_PLATFORM_SYS_H_

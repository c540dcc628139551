// The interpreter-based reader of SavedVariables files: runs the file as a
// Lua 5.1 chunk in a fresh interpreter without any library, within bounds
// on time, memory and size, and converts the global FraymarkDB into a Value
// tree. It reads what the direct reader (plaindata.h) declines. Keeps no
// state; any thread, several at once.
#ifndef FRAYMARK_READER_LUAREADER_H_
#define FRAYMARK_READER_LUAREADER_H_

#include <string>

#include "base/error.h"
#include "reader/luaconv.h"
#include "text/value.h"

namespace fraymark {

// Gives what ParseSavedVariables gives for `path` (reader.h), always through
// the interpreter. May throw std::bad_alloc and what the file layer throws:
// the caller is the exception boundary.
Result<MapPtr> ReadWithInterpreter(const std::string& path,
                                   const ReaderLimits& limits);

}  // namespace fraymark

#endif  // FRAYMARK_READER_LUAREADER_H_

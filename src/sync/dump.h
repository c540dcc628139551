// Dump mode: every match of the files, delivered or not, as one indented
// JSON array on standard output. It reads no state and sends nothing.
// runDump is the whole of dump mode and runs on the entry's thread alone;
// WriteDump keeps no state and may run on any thread.
#ifndef FRAYMARK_SYNC_DUMP_H_
#define FRAYMARK_SYNC_DUMP_H_

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "text/value.h"

namespace fraymark {

// Prints every match of `files` as one indented JSON array on standard
// output, with a count line per file on standard error.
Status runDump(const std::vector<std::string>& files);

// The dump's document (the matches' maps as an indented array and "\n")
// handed to `write` in pieces of about 1 MiB, in order, once every map is
// known to encode: a map that cannot be encoded fails the call before
// anything is written. A failed write ends it.
Status WriteDump(const std::vector<MapPtr>& maps,
                 const std::function<Status(const std::string&)>& write);

}  // namespace fraymark

#endif  // FRAYMARK_SYNC_DUMP_H_

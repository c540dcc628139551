// A seeded writer of SavedVariables files for the tests that compare a
// file read in parts with the same file read on one thread. The file is
// laid out as the game writes it (tabs, "}, -- [n]" comments) and, for a
// reading in `threads` parts with part_bytes of 1, has a case that is hard
// for the parts placed exactly at or a few bytes around each boundary
// between two parts' stretches: a long string or comment, or a quoted
// string continued over lines, that holds a line laid out like a match; a
// table inside a match laid out like the matches; two matches on a line;
// a region with CRLF line breaks or indented with spaces; a match larger
// than several stretches; an element of every kind of token right where a
// part must stop. Some files also hold explicit keys after the positional
// elements, around the batches of 50, holes, non-finite numbers, syntax
// errors, a second "matches" or FraymarkDB, and statements after the
// table. The same seed gives the same file on every system. Test code
// only; pure functions that any thread may call.
#ifndef FRAYMARK_TESTING_PARTSFILE_H_
#define FRAYMARK_TESTING_PARTSFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fraymark::testing {

struct PartsFile {
  std::string lua;
  std::vector<std::string> cases;  // the hard cases placed, in file order
  std::vector<std::string> ids;    // every "matchId" written, fakes too
};

// A file of about `size` bytes (exactly, unless what it holds needs more)
// for a reading on `threads` threads (2 to 8).
PartsFile GamePartsFile(uint64_t seed, unsigned threads, size_t size);

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_PARTSFILE_H_

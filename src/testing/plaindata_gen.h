// A seeded writer of Lua files for the differential tests of the direct
// reader of plain data against the interpreter. PlainDataFile writes a file
// in the form the game writes: every token and construct of that form
// (escapes, long brackets, numerals, comments, separators), the writes that
// the interpreter orders in its own way (repeated keys, nils, explicit keys
// among positional items around its batches of 50), and the boundaries of
// the conversion rules. NearMissFile writes one near miss of that form:
// expressions, syntax errors, files cut short, changed bytes, nesting past
// the reader's bounds. The same seed gives the same file on every system.
// Test code only; pure functions that any thread may call.
#ifndef FRAYMARK_TESTING_PLAINDATA_GEN_H_
#define FRAYMARK_TESTING_PLAINDATA_GEN_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fraymark::testing {

// splitmix64: the same numbers on every system and standard library, so a
// seed names the same file everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }
  bool Percent(size_t p) { return Below(100) < p; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

// A file of plain data. `first_line`: the file may start with a '#' line.
// Files made without one join into a longer file of plain data.
std::string PlainDataFile(uint64_t seed, bool first_line = true);

// A near miss of plain data.
std::string NearMissFile(uint64_t seed);

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_PLAINDATA_GEN_H_

// Times the SavedVariables reader alone: ParseSavedVariables and
// ExtractMatches on one file, repeated, then freeing the result. Prints the
// best and median wall time of reading and of freeing, the number of
// matches and the process's peak resident memory.
//
// Build (Linux) against a built library folder B, in one line:
//   g++ -O2 -std=c++23 -Isrc bench/reader_bench.cc B/libfraymark.a
//       $(pkg-config --libs lua5.1) -o B/reader_bench
// Usage: reader_bench FILE [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "reader/parser.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void Print(const char* what, std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  std::printf("%s: best %.3f s, median %.3f s\n", what, seconds.front(),
              seconds[seconds.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_bench FILE [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  fraymark::sys::PreferHeapForLargeBlocks();  // as the program does
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  std::vector<double> reading;
  std::vector<double> freeing;
  size_t matches = 0;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const auto start = Clock::now();
    auto db = fraymark::ParseSavedVariables(path);
    if (!db) {
      std::fprintf(stderr, "error: %s\n", db.error().message().c_str());
      return 1;
    }
    std::vector<fraymark::Match> found = fraymark::ExtractMatches(*db);
    matches = found.size();
    const auto read = Clock::now();
    found.clear();
    db->reset();
    const auto freed = Clock::now();
    reading.push_back(Seconds(start, read));
    freeing.push_back(Seconds(read, freed));
  }
  std::printf("%zu matches, %zu runs\n", matches, reading.size());
  Print("reading", reading);
  Print("freeing", freeing);
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    std::printf("peak resident memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  }
  return 0;
}

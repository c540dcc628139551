// Times the SavedVariables reader alone: ParseSavedVariables and
// ExtractMatches on one file, repeated, then frees the result. Prints the
// best and median wall time and the number of matches.
//
// Build (Linux) against a built library folder B:
//   g++ -O2 -std=c++23 -Isrc bench/reader_bench.cc B/libfraymark.a \
//       $(pkg-config --libs lua5.1) -o B/reader_bench
// Usage: reader_bench FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parser.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_bench FILE [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  std::vector<double> seconds;
  size_t matches = 0;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    auto start = std::chrono::steady_clock::now();
    auto db = fraymark::ParseSavedVariables(path);
    if (!db) {
      std::fprintf(stderr, "error: %s\n", db.error().message().c_str());
      return 1;
    }
    matches = fraymark::ExtractMatches(*db).size();
    db->reset();
    std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    seconds.push_back(took.count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%zu matches, best %.3f s, median %.3f s over %zu runs\n",
              matches, seconds.front(), seconds[seconds.size() / 2],
              seconds.size());
  return 0;
}

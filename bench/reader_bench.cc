// Times the SavedVariables reader alone, in one process, repeated: the
// steady pass's reading (count: every match counted, none built), every
// match built and dropped (build), the dump's document (dump: every match
// built and encoded), or the whole tree (tree: ParseSavedVariables and
// ExtractMatches). Prints the best and median wall time, the number of
// matches and the process's peak resident memory.
//
// Built with the program: build/linux/reader_bench
// Usage: reader_bench FILE [RUNS] [count|build|dump|tree]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys.h"
#include "reader/reader.h"
#include "sync/dump.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Wants no match (what a pass costs when every match is delivered), or
// every one, built and dropped (the dump's reading without its encoding).
class Dropping : public fraymark::MatchSink {
 public:
  explicit Dropping(bool all) : all_(all) {}
  bool Wants(std::string_view) override { return all_; }
  bool WantsAll() const override { return all_; }
  void Take(fraymark::Match) override {}
  void Forget() override {}

 private:
  bool all_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: reader_bench FILE [RUNS] [count|build|dump|tree]\n");
    return 2;
  }
  const std::string path = argv[1];
  fraymark::sys::TuneHeapForReading();  // as the program does
  const int runs = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 1;
  const std::string mode = argc > 3 ? argv[3] : "count";
  std::vector<double> seconds;
  size_t matches = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (mode == "tree") {
      auto db = fraymark::ParseSavedVariables(path);
      if (!db) {
        std::fprintf(stderr, "error: %s\n", db.error().message().c_str());
        return 1;
      }
      matches = fraymark::ExtractMatches(*db).size();
    } else {
      Dropping count(false);
      Dropping build(true);
      fraymark::DumpDocument doc;
      fraymark::MatchSink* sink = &count;
      if (mode == "build") sink = &build;
      if (mode == "dump") sink = &doc;
      auto n = fraymark::ReadMatches(path, sink);
      if (!n) {
        std::fprintf(stderr, "error: %s\n", n.error().message().c_str());
        return 1;
      }
      matches = *n;
    }
    seconds.push_back(Seconds(start, Clock::now()));
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%s: %zu matches, %d runs: best %.4f s, median %.4f s\n",
              mode.c_str(), matches, runs, seconds.front(),
              seconds[seconds.size() / 2]);
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    std::printf("peak resident memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  }
  return 0;
}

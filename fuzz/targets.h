// The fuzz targets: one function per parser of outside input, each taking
// one raw input. The libFuzzer programs in this folder call them, and the
// unit tests replay every kept regression input through the same functions
// on both systems. A target returns normally for every input that the code
// handles correctly (an error value is a correct answer); an input that
// breaks a property the code promises ends the process through Check, so
// that the fuzzer records it as a crash.
#ifndef FRAYMARK_FUZZ_TARGETS_H_
#define FRAYMARK_FUZZ_TARGETS_H_

#include <span>
#include <string_view>

namespace fraymark::fuzz {

// config.json, state.json and the service's answers: the JSON reader and
// the mapping of each document onto its records.
void Json(std::string_view data);

// The command-line parser; the input's NUL bytes separate the arguments.
void Flags(std::string_view data);

// URL parsing and resolution, password redaction, the status line, the
// proxy variables and the client's handling of redirect answers. The input
// is lines; see the definition for what each line is.
void Http(std::string_view data);

// gzip decoding with an output limit; the first bytes choose the limit and
// how the input is handed over.
void Gzip(std::string_view data);

// The change-record decoders; the first byte chooses inotify's records or
// ReadDirectoryChangesW's.
void Notify(std::string_view data);

// The SavedVariables reader with small bounds: Lua source text in, the
// dump's JSON or an error out.
void SavedVariables(std::string_view data);

struct Target {
  const char* name;  // the folder name of its corpus and regressions
  void (*run)(std::string_view data);
};

// Every target, by name.
std::span<const Target> Targets();

}  // namespace fraymark::fuzz

#endif  // FRAYMARK_FUZZ_TARGETS_H_

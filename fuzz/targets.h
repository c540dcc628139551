// The fuzz targets: one function per parser of outside input, each taking
// one raw input. The libFuzzer programs in this folder call them, and the
// unit tests replay every kept regression input through the same functions
// on both systems. A target returns normally for every input that the code
// handles correctly (an error value is a correct answer); an input that
// breaks a property the code promises ends the process through Check, so
// that the fuzzer records it as a crash.
#ifndef FRAYMARK_FUZZ_TARGETS_H_
#define FRAYMARK_FUZZ_TARGETS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "text/value.h"

namespace fraymark::fuzz {

// config.json, state.json and the service's answers: the JSON reader and
// the mapping of each document onto its records.
void Json(std::string_view data);

// The command-line parser; the input's NUL bytes separate the arguments.
void Flags(std::string_view data);

// URL parsing and resolution, password redaction, the status line, the
// proxy variables, the client's handling of redirect answers and the
// transports' reading of header lines. The input is lines; see the
// definition for what each line is.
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

// Lua code through the interpreter alone, with the same small bounds:
// functions, varargs, upvalues, loops and whatever else a chunk may hold,
// which the direct reader would decline. Its dictionary (luacode.dict)
// gives the fuzzer Lua's keywords and tokens to splice in.
void LuaCode(std::string_view data);

// The direct reader of plain data against the interpreter, with the
// default bounds: Lua source text in. Whenever the direct reader does not
// decline the file, it gives exactly the interpreter's outcome; and
// ParseSavedVariables gives the interpreter's outcome for every file.
void PlainData(std::string_view data);

// A file read in parts on several threads against the same file read on
// one thread, through the dump's sink and the pass's: the same decline,
// error, count and matches. The first two bytes choose the threads and
// the pieces each reads, small so that a few kilobytes take every path of
// the parts; the rest is the file.
void Parts(std::string_view data);

// A Wine prefix's registry file (system.reg): the game's recorded values
// and the folders made of them; the same input is also read as a Lutris
// game configuration.
void WineRegistry(std::string_view data);

// Bottles' data.yml: the folder of its bottles, and the same text read for
// any top-level path entry.
void BottlesData(std::string_view data);

// A Heroic game configuration (JSON): the Wine prefixes it names.
void HeroicConfig(std::string_view data);

// A Steam libraryfolders.vdf (KeyValues text): the libraries it lists.
void SteamLibraries(std::string_view data);

// The start-at-login entries that the check box reads back: the text read
// as an XDG autostart entry and as a systemd user service, and its lines
// split as their command lines; and, for a program path made of the text,
// the entry and the unit that the program writes must start exactly it.
void StartEntries(std::string_view data);

// An exact text of a reader's outcome, which two outcomes share only when
// they are the same: "error: <message>", or the map written out with every
// kind told apart (integers in decimal, floats by %.17g with the bits of a
// NaN, strings with their bytes outside printable ASCII as \xHH, lists in
// order, maps in their key order).
std::string OutcomeText(const Result<MapPtr>& outcome);

// What each SavedVariables reader makes of the file at `path` with the
// default bounds, as OutcomeText; and what streaming its matches gives
// (ReadMatches), as the count and the matches taken, beside what the
// interpreter's tree holds for the same sink: once with a sink that wants
// every match (each built as it is read), once with one that wants some
// (each read for its ID first, and built only when wanted); and each of
// the two again with a sink that forks, so that the "matches" table is
// read in parts on several threads.
struct ReaderOutcomes {
  std::optional<std::string> direct;    // ReadPlainData; nullopt: declined
  std::string lua;                      // ParseSavedVariablesWithLua
  std::string automatic;                // ParseSavedVariables
  std::string streamed_all, lua_all;    // every match wanted
  std::string streamed_some, lua_some;  // some wanted, by their IDs
  std::string streamed_parts;           // every match, read in parts
  std::string streamed_parts_some;      // some, read in parts
  int parts_joined = 0;                 // parts whose matches the readings took
};
ReaderOutcomes ReadWithEachReader(const std::string& path);

// Whether the outcomes agree: the direct reader declined or gave the
// interpreter's outcome, ParseSavedVariables gave the interpreter's, and
// each stream of matches gave what the interpreter's tree holds.
bool ReadersAgree(const ReaderOutcomes& o);

struct Target {
  const char* name;  // the folder name of its corpus and regressions
  void (*run)(std::string_view data);
};

// Every target, by name.
std::span<const Target> Targets();

}  // namespace fraymark::fuzz

#endif  // FRAYMARK_FUZZ_TARGETS_H_

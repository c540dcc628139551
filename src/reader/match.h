// A recorded match, and the receiver of the matches that a reader finds in
// one file as it reads it. A MatchSink is used by one reading thread at a
// time; a sink that can be forked has parts that other threads fill.
#ifndef FRAYMARK_READER_MATCH_H_
#define FRAYMARK_READER_MATCH_H_

#include <memory>
#include <string>
#include <string_view>

#include "text/value.h"

namespace fraymark {

// One recorded match: its non-empty "matchId" and the whole map of the
// match, which shares ownership of the memory the reader built it in.
struct Match {
  std::string id;
  MapPtr raw;
};

// The key of a match's map that names it.
inline constexpr std::string_view kMatchIdKey = "matchId";

// Whether `map` is a match: its "matchId" is a string of at least one
// byte, which goes to *id.
inline bool MatchIdOf(const ValueMap& map, std::string_view* id) {
  auto it = map.find(kMatchIdKey);
  if (it == map.end() || it->second.kind() != Value::Kind::kString ||
      it->second.as_string().empty()) {
    return false;
  }
  *id = it->second.as_string();
  return true;
}

// What a reader does with the matches of one file. Every match is counted;
// only the ones the sink wants are built into Values and handed to Take,
// in list order, so that a match the sink does not want costs no more
// than reading its "matchId". A reader that cannot finish the file (an
// error, or the direct reader handing the file to the interpreter) calls
// Forget, and the matches handed over so far no longer count.
class MatchSink {
 public:
  virtual ~MatchSink() = default;

  // Whether the match with this "matchId" is to be built and taken.
  virtual bool Wants(std::string_view id) = 0;

  // True when every match is wanted, whatever its id: the reader then
  // builds each table as it reads it, instead of reading it twice.
  virtual bool WantsAll() const { return false; }

  // A wanted match. The sink may keep it; once it has dropped it (and
  // every match built before), the reader reuses the memory.
  virtual void Take(Match m) = 0;

  // Drops every match taken since the file's first one.
  virtual void Forget() = 0;

  // Whether Fork gives parts; false (the default) when the matches must all
  // come to this sink, in order, from one thread.
  virtual bool Forks() const { return false; }

  // A sink that takes a later stretch of the file's matches on a thread of
  // its own while this one takes the earlier ones; only when Forks. Called
  // on the thread that uses this sink, which may go on using it; the part
  // is then used by one other thread alone.
  virtual std::unique_ptr<MatchSink> Fork() { return nullptr; }

  // Takes what a part made by Fork has taken as if it had come here, after
  // everything taken so far. The part's thread is done with it.
  virtual void Join(std::unique_ptr<MatchSink> part) { (void)part; }
};

}  // namespace fraymark

#endif  // FRAYMARK_READER_MATCH_H_

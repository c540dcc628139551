// A sink that passes everything to the sink it wraps and counts the parts
// joined into it that took a match: tests of reading in parts show with it
// that parts were really joined. Test code only; used as a MatchSink is.
#ifndef FRAYMARK_TESTING_PARTCOUNTER_H_
#define FRAYMARK_TESTING_PARTCOUNTER_H_

#include <memory>
#include <string_view>
#include <utility>

#include "reader/match.h"

namespace fraymark::testing {

class PartCounter : public MatchSink {
 public:
  // `*joined` counts the joins of this sink and of its parts' parts.
  PartCounter(std::unique_ptr<MatchSink> inner, int* joined)
      : inner_(std::move(inner)), joined_(joined) {}
  bool Wants(std::string_view id) override { return inner_->Wants(id); }
  bool WantsAll() const override { return inner_->WantsAll(); }
  bool Forks() const override { return inner_->Forks(); }
  void Take(Match m) override {
    took_ = true;
    inner_->Take(std::move(m));
  }
  void Forget() override { inner_->Forget(); }
  std::unique_ptr<MatchSink> Fork() override {
    std::unique_ptr<MatchSink> part = inner_->Fork();
    if (part == nullptr) return nullptr;
    return std::make_unique<PartCounter>(std::move(part), joined_);
  }
  void Join(std::unique_ptr<MatchSink> part) override {
    auto& counter = dynamic_cast<PartCounter&>(*part);
    if (counter.took_) ++*joined_;
    inner_->Join(std::move(counter.inner_));
  }

 private:
  std::unique_ptr<MatchSink> inner_;
  int* joined_;
  bool took_ = false;
};

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_PARTCOUNTER_H_

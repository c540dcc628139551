// Error values. Functions that can fail return Result<T> (std::expected);
// context is added in front of a cause's text ("reading config x: ...") and
// the cause stays retrievable. Safe to copy between threads.
#ifndef FRAYMARK_BASE_ERROR_H_
#define FRAYMARK_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace fraymark {

class Error {
 public:
  // Callers branch on the kind only where the behaviour differs: a missing
  // file is not a failure for the configuration or the state file.
  enum class Kind { kOther, kNotFound };

  explicit Error(std::string message, Kind kind = Kind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // "context: cause", keeping `cause` retrievable and its kind.
  static Error Wrap(const std::string& context, Error cause) {
    Error e(context + ": " + cause.message_, cause.kind_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  // The wrapped error, or nullptr when this error wraps nothing.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  Kind kind_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message,
                                   Error::Kind kind = Error::Kind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace fraymark

#endif  // FRAYMARK_BASE_ERROR_H_

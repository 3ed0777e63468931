#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velk {

// The one shape in which velk's newer code returns a failure: a value, or
// the sentence that says what failed and why ("cannot lock the tool home
// <path>: <reason>"), worded once where it happens so callers pass it on.
// The text is never empty; `error_number` is the errno behind it where a
// caller must tell causes apart (ENOENT: nothing there), else 0.
struct Failure {
  std::string text;
  int error_number = 0;
};

inline Failure fail(std::string text, int error_number = 0) { return Failure{std::move(text), error_number}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: a value is a success
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: so is a failure a result

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The failure's sentence; empty on success.
  const std::string& error() const {
    static const std::string kNone;
    return ok() ? kNone : std::get<Failure>(state_).text;
  }
  int error_number() const { return ok() ? 0 : std::get<Failure>(state_).error_number; }
  Failure failure() const { return std::get<Failure>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// A step that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a result

  bool ok() const { return failure_.text.empty(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return failure_.text; }
  int error_number() const { return failure_.error_number; }
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

}  // namespace velk

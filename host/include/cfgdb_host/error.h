// The one way host code reports a failure: a value, never an exception, an
// abort or a flag beside a message. Every host library (simulator, image
// builder, packer, tools) answers ErrorOr<T>, or ErrorOr<void> for an
// operation with no result, and passes a failure up with CFGDB_TRY.
//
//   ErrorOr<Image> Build();
//   ErrorOr<void> Place(...);
//   Image Built = CFGDB_TRY(Builder.Build());   // returns the failure, if any
//
// Only the command line turns an Error into a message and an exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace cfgdb {

// What went wrong, in words a user can act on: the file, line, field or
// token it concerns, and why.
struct Error {
  std::string Message;
};

template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T Value) : State_(std::move(Value)) {}          // NOLINT(google-explicit-constructor): a value is a success
  ErrorOr(Error Failure) : State_(std::move(Failure)) {}  // NOLINT(google-explicit-constructor): so is a failure

  bool IsError() const { return std::holds_alternative<Error>(State_); }
  const Error &GetError() const { return std::get<Error>(State_); }
  Error ReleaseError() { return std::move(std::get<Error>(State_)); }

  T &Value() { return std::get<T>(State_); }
  const T &Value() const { return std::get<T>(State_); }
  T ReleaseValue() { return std::move(std::get<T>(State_)); }

 private:
  std::variant<T, Error> State_;
};

template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(Error Failure) : Failure_(std::move(Failure)) {}  // NOLINT(google-explicit-constructor)

  bool IsError() const { return Failure_.has_value(); }
  const Error &GetError() const { return *Failure_; }
  Error ReleaseError() { return std::move(*Failure_); }
  void ReleaseValue() {}

 private:
  std::optional<Error> Failure_;
};

}  // namespace cfgdb

// Evaluates Expression (an ErrorOr); on failure returns its Error from the
// enclosing function, otherwise yields its value. A GNU statement
// expression, which g++ and clang both take.
#define CFGDB_TRY(Expression)          \
  ({                                   \
    auto &&CfgdbTry_ = (Expression);   \
    if (CfgdbTry_.IsError()) {         \
      return CfgdbTry_.ReleaseError(); \
    }                                  \
    CfgdbTry_.ReleaseValue();          \
  })

#pragma once
// A value or what went wrong. Every fallible operation of our own returns one; by default
// the error side is a complete user-facing message, and library errors are turned into the
// program's texts at the boundary. Errors that are no text for the user (a store's code, a
// developer's diagnostic) have types of their own and use the second parameter.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

// The error side: a complete message for the user (Simplified Chinese).
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// What went wrong, for the developer (English): written to standard error or a log, never
// shown to the user.
struct Diagnostic {
  std::string text;
};

inline Diagnostic diagnose(std::string text) { return Diagnostic{std::move(text)}; }

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The message of an `Error`, the error itself of any other type.
  decltype(auto) error() const {
    if constexpr (std::is_same_v<E, Error>) {
      return (std::get<1>(state_).message);
    } else {
      return (std::get<1>(state_));
    }
  }
  E take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Success without a value.
struct Ok {};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The message of an `Error`, the error itself of any other type.
  decltype(auto) error() const {
    if constexpr (std::is_same_v<E, Error>) {
      return (error_->message);
    } else {
      return (*error_);
    }
  }
  E take_error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace qm

// Passes a failure on: evaluates a Result and, when it holds an error, returns that error
// from the calling function (whose Result has the same error type).
#define QM_TRY(expr)                                                       \
  do {                                                                     \
    auto&& qm_try_result_ = (expr);                                        \
    if (!qm_try_result_) return std::move(qm_try_result_).take_error();    \
  } while (false)

#define QM_TRY_JOIN_(a, b) a##b
#define QM_TRY_NAME_(line) QM_TRY_JOIN_(qm_try_result_, line)

// Declares `decl` with a Result's value, or returns its error from the calling function:
//   QM_TRY_ASSIGN(auto folder, data_folder(identifier));
#define QM_TRY_ASSIGN(decl, expr)                                          \
  auto QM_TRY_NAME_(__LINE__) = (expr);                                    \
  if (!QM_TRY_NAME_(__LINE__)) return std::move(QM_TRY_NAME_(__LINE__)).take_error(); \
  decl = std::move(QM_TRY_NAME_(__LINE__)).value()

#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvel {

// A failure as a value: a human-readable message text and, where a lower failure caused it,
// that failure's own text (already joined with its causes).
struct Error {
  Error() = default;
  Error(std::string message_text, std::string cause_text = {})
      : message(std::move(message_text)), cause(std::move(cause_text)) {}

  std::string message;
  std::string cause;

  // The message followed by its causes, joined by ": ".
  std::string full_text() const { return cause.empty() ? message : message + ": " + cause; }
};

// `inner` as the cause of a new failure described by `context`.
inline Error with_context(std::string context, const Error& inner) {
  return Error{std::move(context), inner.full_text()};
}

inline Error make_error(std::string message) {
  return Error{std::move(message)};
}

// The value of an operation that can fail with an Error (or another error type E).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Result of an operation that yields nothing on success.
struct Unit {};
template <class E = Error>
using Status = Result<Unit, E>;

}  // namespace korvel

#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result/error_kind.h"

namespace korvel {

// A failure as a value: a human-readable message text and the chain of lower failures that
// caused it, outermost first, each its own text; and, where a caller acts on what failed, its
// kind (core/result/error_kind.h).
// What a failure's message names first (a file's path) and the words it says of it there, for a
// caller that names the thing itself and composes its own text of the words. How the two are
// joined in the message is the failure's own rule (files::path_refusal).
struct ErrorSubject {
  std::string name;
  std::string words;
};

struct Error {
  Error() = default;
  Error(std::string message_text) : message(std::move(message_text)) {}
  Error(ErrorKind failure_kind, std::string message_text)
      : message(std::move(message_text)), kind(failure_kind) {}
  // One cause; an empty text means none.
  Error(std::string message_text, std::string cause_text) : message(std::move(message_text)) {
    if (!cause_text.empty()) causes.push_back(std::move(cause_text));
  }
  Error(std::string message_text, std::vector<std::string> cause_texts)
      : message(std::move(message_text)), causes(std::move(cause_texts)) {}

  std::string message;
  std::vector<std::string> causes;
  ErrorKind kind{};
  // Set where the message begins with the name it is about; a failure that wraps this one
  // (with_context) names another thing first and has none.
  std::optional<ErrorSubject> subject{};

  template <class Enum>
  bool is(Enum failure_kind) const {
    return kind.is(failure_kind);
  }

  // The causes joined by ": ", outermost first; empty when there are none.
  std::string cause_text() const {
    std::string out;
    for (const std::string& cause : causes) {
      if (!out.empty()) out += ": ";
      out += cause;
    }
    return out;
  }

  // The message followed by its causes, joined by ": ".
  std::string full_text() const { return causes.empty() ? message : message + ": " + cause_text(); }
};

// `inner` as the cause of a new failure described by `context`: the chain grows by one link.
// The new failure is of `kind` (none unless named: it is not the inner one).
inline Error with_context(std::string context, const Error& inner, ErrorKind kind = {}) {
  std::vector<std::string> causes;
  causes.reserve(inner.causes.size() + 1);
  causes.push_back(inner.message);
  causes.insert(causes.end(), inner.causes.begin(), inner.causes.end());
  Error outer{std::move(context), std::move(causes)};
  outer.kind = kind;
  return outer;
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

#pragma once

// The owner of a set of waits: the application, a connection, a command. Each wait registers
// with its scope and ends at the first of its answer, its deadline or its scope's end; the
// scope's end fails every wait registered with it at once, and every later one before it starts,
// with the scope's text. A scope made inside another ends with it, taking the outer scope's text.
// Its end is the ending both programs' scopes share (core/scope/scope_ending.h), its why an error:
// a text, and for the ends a caller acts on (the application's, a lost connection) their kind.
//
// Every wait is handed the scope it belongs to; none is found from the thread or task it runs on.
// Only the application's scope (app/waits/application_scope.h) is made on its own: every other is
// made inside one, so whoever holds no scope cannot make one to wait in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result/result.h"
#include "core/scope/scope_ending.h"

namespace korvel::app {

class ApplicationScope;

inline constexpr std::string_view kApplicationClosingText = "the application is closing";
inline constexpr std::string_view kConnectionLostText = "the connection was lost";

// What a wait failed with, for a caller that acts on it.
enum class WaitFailure {
  application_closing,  // kApplicationClosingText
  connection_lost,      // kConnectionLostText
};

// The failure of a wait that the application's end cut short.
inline Error application_closing_error() {
  return Error{WaitFailure::application_closing, std::string(kApplicationClosingText)};
}

// The failure of a wait whose connection was lost.
inline Error connection_lost_error() {
  return Error{WaitFailure::connection_lost, std::string(kConnectionLostText)};
}

class WaitScope {
  struct Core;

 public:
  // Runs its callback when the scope ends, unless it is dropped first. Dropping it does not wait
  // for a callback already under way, so the callback holds what it wakes by shared ownership.
  using Watch = scoping::Watch;

  // Ends when `outer` ends, with the outer scope's end, or when ended itself, with its own.
  WaitScope(WaitScope& outer, Error end_why);
  WaitScope(WaitScope& outer, std::string end_text)
      : WaitScope(outer, Error{std::move(end_text)}) {}
  // Ends the scope, so that no wait outlives it.
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

  // Fails every wait of the scope (and of the scopes inside it) with the scope's text. Once only;
  // later calls do nothing.
  void end();
  bool ended() const;
  // Whether the scope, or any scope it is inside, has begun to end: true from the first instant
  // of an outer scope's end, before that end has reached this one.
  bool ending() const;
  // The text the scope's waits fail with, once it has ended.
  std::optional<std::string> end_text() const;
  // The same with its kind, once it has ended.
  std::optional<Error> end_error() const;

  // Runs `on_end` when the scope ends (at once, on this thread, when it has ended already).
  [[nodiscard]] Watch on_end(std::function<void()> on_end);
  // Ends this scope, with the other's text, when `other` ends first.
  [[nodiscard]] Watch follow(WaitScope& other);

 private:
  friend class ApplicationScope;
  // The tests of the waits themselves make scopes of their own.
  friend struct WaitScopeForTests;
  explicit WaitScope(Error end_why);
  explicit WaitScope(std::string end_text) : WaitScope(Error{std::move(end_text)}) {}

  static void end_core(const std::shared_ptr<Core>& core, const Error& why);

  std::shared_ptr<Core> core_;
  Watch outer_;
};

}  // namespace korvel::app

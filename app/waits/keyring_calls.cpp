/*
 * Turns the keyring's callback calls into waits of a scope. Both functions pass a starter to one
 * template, which starts the call, parks until an answer, the deadline or the scope's end, and
 * cancels a call left unanswered.
 */
#include "app/waits/keyring_calls.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/waits/callback_wait.h"
#include "platform/system_words.h"

namespace korvel::app {
namespace {

// The keyring answers every call by its own deadline; this is only the wait's bound past it.
constexpr auto kPastDeadline = std::chrono::seconds(1);

template <class Answer, class Start>
Answer await_keyring(const platform::Keyring& keyring, WaitScope& scope, std::string_view doing,
                     Start start) {
  if (auto ended = scope.end_text()) return Error{*ended};
  std::shared_ptr<platform::Keyring::Call> call;
  // `await_callback` runs the starter before it waits, so `call` is set once it returns. With a
  // keyring deadline of 5000 ms the wait lasts up to 6000 ms, though the error below names 5000.
  auto answer =
      await_callback<Answer>([&](auto answered) { call = start(std::move(answered)); },
                             TaskClock::now() + keyring.deadline() + kPastDeadline, &scope);
  if (answer) return std::move(*answer);
  if (call) call->cancel();
  // No answer means either the scope's end or the deadline; the scope is asked first, so its text
  // wins.
  if (auto ended = scope.end_text()) return Error{*ended};
  return Error{std::string(doing) + " " + std::string(platform::system_words().secret_store),
               "no answer within " + std::to_string(keyring.deadline().count()) + " ms"};
}

}  // namespace

Result<std::optional<std::string>> keyring_find(platform::Keyring& keyring,
                                                const platform::KeyringEntry& entry,
                                                WaitScope& scope) {
  return await_keyring<platform::KeyringFound>(keyring, scope, "reading from", [&](auto answered) {
    return keyring.start_find(entry, std::move(answered));
  });
}

Status<> keyring_store(platform::Keyring& keyring, const platform::KeyringEntry& entry,
                       std::string_view label, std::string_view secret, WaitScope& scope) {
  return await_keyring<Status<>>(keyring, scope, "storing in", [&](auto answered) {
    return keyring.start_store(entry, label, secret, std::move(answered));
  });
}

}  // namespace korvel::app

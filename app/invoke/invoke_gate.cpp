/*
 * Each call ends in a refusal sent through reply_, a hand-over to the dispatcher, or a not-found
 * answer.
 */
#include "app/invoke/invoke_gate.h"

#include "app/commands/dispatcher.h"

namespace korvel::app {

void InvokeGate::invoke(Call call, CallOrigin origin) {
  if (auto admitted = context_.permissions.check(call.name, call.window, origin); !admitted) {
    reply_(call.id, Answer::error(admitted.error().full_text()));
    return;
  }
  // Copied first, since the move may empty call before the not-found answer needs them.
  const std::string name = call.name;
  const std::uint64_t id = call.id;
  if (!dispatcher_.invoke(std::move(call)))
    reply_(id, Answer::error("Command " + name + " not found"));
}

}  // namespace korvel::app

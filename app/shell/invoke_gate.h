#pragma once

// Every call from a page passes here: the permission authority admits or refuses it by window
// and origin; the shell's own plugin commands are answered here, the application's commands go
// to the dispatcher.

#include <functional>
#include <optional>
#include <string_view>

#include "app/commands/call.h"
#include "app/context/app_context.h"

namespace korvel::app {

class Dispatcher;
class Shell;

class InvokeGate {
 public:
  using Reply = std::function<void(std::uint64_t id, Answer answer)>;

  InvokeGate(const GeneratedContext& context, Dispatcher& dispatcher, Shell& shell, Reply reply)
      : context_(context), dispatcher_(dispatcher), shell_(shell), reply_(std::move(reply)) {}

  void invoke(Call call, CallOrigin origin);

 private:
  Answer plugin_command(const Call& call);
  std::optional<Answer> window_query(std::string_view command, std::string_view label);

  const GeneratedContext& context_;
  Dispatcher& dispatcher_;
  Shell& shell_;
  Reply reply_;
};

}  // namespace korvel::app

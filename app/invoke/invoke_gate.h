#pragma once

// Every call from a page passes here: the permission authority admits or refuses it by window
// and origin; the shell's own plugin commands are answered from their table, the application's
// commands go to the dispatcher.

#include <functional>

#include "app/api/call.h"
#include "app/api/invoker.h"
#include "app/context/app_context.h"

namespace korvel::app {

class Dispatcher;
class Shell;
class TaskPool;
class PluginState;

class InvokeGate : public Invoker {
 public:
  using Reply = std::function<void(std::uint64_t id, Answer answer)>;

  InvokeGate(const GeneratedContext& context, Dispatcher& dispatcher, Shell& shell,
             PluginState& plugins, TaskPool& pool, Reply reply)
      : context_(context),
        dispatcher_(dispatcher),
        shell_(shell),
        plugins_(plugins),
        pool_(pool),
        reply_(std::move(reply)) {}

  void invoke(Call call, CallOrigin origin) override;

 private:
  const GeneratedContext& context_;
  Dispatcher& dispatcher_;
  Shell& shell_;
  PluginState& plugins_;
  TaskPool& pool_;
  Reply reply_;
};

}  // namespace korvel::app

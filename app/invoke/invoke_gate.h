#pragma once

// Every call from a page passes here: the permission authority admits or refuses it by window
// and origin; an admitted call goes to the dispatcher, the shell's plugin commands as the
// application's own.

#include <functional>

#include "app/api/call.h"
#include "app/api/invoker.h"
#include "app/context/app_context.h"

namespace korvel::app {

class Dispatcher;

class InvokeGate : public Invoker {
 public:
  using Reply = std::function<void(std::uint64_t id, Answer answer)>;

  InvokeGate(const GeneratedContext& context, Dispatcher& dispatcher, Reply reply)
      : context_(context), dispatcher_(dispatcher), reply_(std::move(reply)) {}

  void invoke(Call call, CallOrigin origin) override;

 private:
  const GeneratedContext& context_;
  Dispatcher& dispatcher_;
  Reply reply_;
};

}  // namespace korvel::app

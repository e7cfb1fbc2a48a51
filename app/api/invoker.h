#pragma once

// What a shell hands every call from a page to: the shells know this and nothing of the
// permission table, the shell's plugin commands or the dispatcher behind it.

#include "app/api/call.h"
#include "app/context/permissions.h"

namespace korvel::app {

class Invoker {
 public:
  virtual ~Invoker() = default;
  virtual void invoke(Call call, CallOrigin origin) = 0;
};

}  // namespace korvel::app

// The state of the node the application runs on its own machine.

#include "app/commands/gen/local_runtime_commands.h"
#include "app/local_node/local_runtime.h"

namespace korvel::app::handlers {

Answer run(const desktop::LocalRuntimeStatusArgs&, CommandContext&,
           const LocalRuntimeOwners& owners) {
  const auto& runtime = owners.local_runtime;
  return Answer::json_text(runtime ? runtime->snapshot().to_json()
                                   : LocalRuntimeStatus{}.to_json());
}

}  // namespace korvel::app::handlers

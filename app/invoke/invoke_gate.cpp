#include "app/invoke/invoke_gate.h"

#include "app/commands/dispatcher.h"
#include "app/commands/task_pool.h"
#include "app/shell/plugins/plugin_call.h"
#include "app/shell/shell.h"

namespace korvel::app {

void InvokeGate::invoke(Call call, CallOrigin origin) {
  if (auto admitted = context_.permissions.check(call.name, call.window, origin); !admitted) {
    reply_(call.id, Answer::error(admitted.error().full_text()));
    return;
  }
  if (call.name.starts_with("plugin:")) {
    const PluginRow* row = find_plugin_row(call.name);
    if (!row) {
      reply_(call.id, Answer::error("Command " + call.name + " not found"));
      return;
    }
    if (row->runs == PluginRuns::at_once) {
      PluginCall plugin{call, shell_, plugins_, context_};
      reply_(call.id, row->body(plugin));
      return;
    }
    pool_.post([this, row, call = std::move(call)] {
      PluginCall plugin{call, shell_, plugins_, context_};
      reply_(call.id, row->body(plugin));
    });
    return;
  }
  const std::string name = call.name;
  const std::uint64_t id = call.id;
  if (!dispatcher_.invoke(std::move(call)))
    reply_(id, Answer::error("Command " + name + " not found"));
}

}  // namespace korvel::app

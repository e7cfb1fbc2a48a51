#include "app/commands/dispatcher.h"

#include <algorithm>

#include "app/commands/all_commands.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

Dispatcher::Dispatcher(CommandContext context, TaskPool& pool, Reply reply)
    : context_(context), pool_(pool), reply_(std::move(reply)) {
  for (auto list : {sync_command_handlers(), app_command_handlers(), profile_command_handlers(),
                    project_data_handlers(), cloud_command_handlers(), storage_command_handlers(),
                    window_command_handlers(), device_picker_handlers()}) {
    handlers_.insert(handlers_.end(), list.begin(), list.end());
  }
  std::sort(handlers_.begin(), handlers_.end(),
            [](const HandlerEntry& a, const HandlerEntry& b) { return a.name < b.name; });
}

Handler Dispatcher::handler_of(std::string_view name) const {
  auto it = std::lower_bound(
      handlers_.begin(), handlers_.end(), name,
      [](const HandlerEntry& entry, std::string_view key) { return entry.name < key; });
  return it != handlers_.end() && it->name == name ? it->handler : nullptr;
}

Answer Dispatcher::run(const desktop::CommandRow& row, const Call& call) {
  if (auto checked = desktop::check_arguments(row, call.payload); !checked) {
    return Answer::error(checked.error().message);
  }
  Handler handler = handler_of(row.name);
  if (!handler) return Answer::error(std::string(row.name) + " is not available in this build");
  return handler(context_, call);
}

bool Dispatcher::invoke(Call call) {
  const desktop::CommandRow* row = desktop::find_any_command(call.name);
  if (!row) return false;
  if (row->mode == desktop::CommandMode::AtOnce) {
    reply_(call.id, run(*row, call));
    return true;
  }
  pool_.post([this, row, call = std::move(call)] { reply_(call.id, run(*row, call)); });
  return true;
}

}  // namespace korvel::app

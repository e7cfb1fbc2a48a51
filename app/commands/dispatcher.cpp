#include "app/commands/dispatcher.h"

#include "app/commands/all_commands.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {

Dispatcher::Dispatcher(AppServices services, TaskPool& pool, Reply reply)
    : services_(services), pool_(pool), reply_(std::move(reply)) {}

Answer Dispatcher::run(const desktop::CommandRow& row, const Call& call) {
  CommandContext context{services_, call};
  return row.invoke(context);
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

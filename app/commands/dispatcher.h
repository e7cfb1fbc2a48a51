#pragma once

// Finds a front-end command by its exact name, reads its arguments in parameter order and runs
// its body: at once on the calling thread, or as a task on the worker pool. A declared command
// without a body in this build answers "<name> is not available in this build" once its
// arguments have been read.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/commands/call.h"
#include "app/commands/task_pool.h"

namespace korvel::app {

struct HandlerEntry {
  std::string_view name;
  Handler handler;
};

// The bodies of each family, one list per handler file.
std::span<const HandlerEntry> sync_command_handlers();
std::span<const HandlerEntry> app_command_handlers();
std::span<const HandlerEntry> profile_command_handlers();
std::span<const HandlerEntry> project_data_handlers();
std::span<const HandlerEntry> cloud_command_handlers();
std::span<const HandlerEntry> storage_command_handlers();
std::span<const HandlerEntry> window_command_handlers();
std::span<const HandlerEntry> device_picker_handlers();

class Dispatcher {
 public:
  using Reply = std::function<void(std::uint64_t id, Answer answer)>;

  Dispatcher(CommandContext context, TaskPool& pool, Reply reply);

  // False (and nothing answered) when no command has that name.
  bool invoke(Call call);

  // The body of a command; none when this build has none.
  Handler handler_of(std::string_view name) const;

 private:
  Answer run(const desktop::CommandRow& row, const Call& call);

  CommandContext context_;
  TaskPool& pool_;
  Reply reply_;
  std::vector<HandlerEntry> handlers_;  // sorted by name
};

}  // namespace korvel::app

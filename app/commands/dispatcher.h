#pragma once

// Finds a front-end command by its exact name and runs its row: at once on the calling thread,
// or as a task on the worker pool, in the lane its row names. The row reads the arguments in
// parameter order and calls the command's handler (app/commands/handlers/), or answers "<name>
// is not available in this build" for a command this build does not answer. A command of the
// waiting lane runs in a scope of its own inside the application's, which its waits belong to;
// a command of the local lane is not handed it, so it cannot wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/api/call.h"
#include "app/waits/task_pool.h"

namespace korvel::app {

// The answer of a waiting command refused because its lane of the pool is full.
std::string too_many_waiting_text();
// The answer of a local command refused because the queue of its lane is full.
std::string too_many_queued_text();
// The answer of a command that memory or threads running out kept from starting or finishing.
std::string not_enough_memory_text();

class Dispatcher {
 public:
  // Throws std::bad_alloc when there is no memory to write the answer; the answer is kept.
  using Reply = std::function<void(std::uint64_t id, const Answer& answer)>;

  Dispatcher(AppServices services, TaskPool& pool, Reply reply);

  // False (and nothing answered) when no command has that name.
  bool invoke(Call call);

 private:
  Answer run(const desktop::CommandRow& row, const Call& call);
  // As run(), a command of the pool, answered: an allocation or a thread that fails in it
  // refuses it in words, and an answer that finds no memory to be written is tried again.
  void run_to_its_answer(const desktop::CommandRow& row, const Call& call);
  // A row of the local lane: one that runs on the calling thread is given the right to make UI
  // calls there.
  Answer invoke_local(const desktop::CommandRow& row, CommandContext& context);

  AppServices services_;
  TaskPool& pool_;
  Reply reply_;
  std::atomic<std::uint64_t> arrivals_ = 0;
};

}  // namespace korvel::app

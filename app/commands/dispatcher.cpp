#include "app/commands/dispatcher.h"

#include "app/commands/all_commands.h"
#include "app/state/app_state.h"
#include "app/waits/waiting_command_scope.h"
#include "protocol/json/text_writer.h"

#include <boost/system/system_error.hpp>

#include <chrono>
#include <new>
#include <optional>
#include <system_error>

namespace korvel::app {

std::string too_many_waiting_text() {
  return "too many commands are waiting for an answer (" +
         std::to_string(TaskPool::kMostLiveTasks) +
         "); this one was not started: try it again once some of them have answered";
}

std::string not_enough_memory_text() {
  return std::string(kNotEnoughMemoryText);
}

std::string too_many_queued_text() {
  return "too many commands are queued to start (" +
         std::to_string(TaskPool::kMostQueuedLocalTasks) +
         "); this one was not started: try it again once some of them have answered";
}

Dispatcher::Dispatcher(AppServices services, TaskPool& pool, Reply reply)
    : services_(services), pool_(pool), reply_(std::move(reply)) {}

Answer Dispatcher::invoke_local(const desktop::CommandRow& row, CommandContext& context) {
  if (row.runs_on == desktop::CommandRunsOn::CallingThread) {
    CallingThreadCommand here(context);
    return row.invoke_on_calling_thread(here);
  }
  return row.invoke(context);
}

Answer Dispatcher::run(const desktop::CommandRow& row, const Call& call) {
  CommandContext context{services_, call};
  // A local body is handed no scope, and so has none to wait in.
  if (row.lane == desktop::CommandLane::Local) return invoke_local(row, context);
  // Nothing starts after the application's end: a command queued before it answers in words.
  if (services_.state.application.ended()) {
    return Answer::error(std::string(kApplicationClosingText));
  }
  WaitingCommandScope scope(services_.state.application.scope_, call.arrival);
  WaitingCommand waiting(context, scope);
  Answer answer = row.invoke_waiting(waiting);
  // A command the end cut short fails for that one cause, in its words, whatever its body made
  // of the stop (a transfer stopped, a run ended).
  if (answer.kind == Answer::Kind::error && services_.state.application.ended()) {
    return Answer::error(std::string(kApplicationClosingText));
  }
  return answer;
}

namespace {

// How long an answer that found no memory to be written waits before it is tried again.
constexpr auto kAnswerRetry = std::chrono::milliseconds(20);

bool out_of_files(const std::error_code& error) {
  return error == files::SystemCondition::too_many_open_files;
}

std::string too_many_files_text() {
  return "too many open files to start this command; try again once some have answered";
}

}  // namespace

void Dispatcher::run_to_its_answer(const desktop::CommandRow& row, const Call& call) {
  // Memory or threads that run out refuse this one command; the program goes on.
  std::optional<Answer> answer;
  try {
    answer.emplace(run(row, call));
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error& failure) {
    if (out_of_files(failure.code())) answer.emplace(Answer::error(too_many_files_text()));
  } catch (const boost::system::system_error& failure) {
    // Asio's (an event descriptor or a socket that cannot be had).
    if (out_of_files(std::error_code(failure.code())))
      answer.emplace(Answer::error(too_many_files_text()));
  }
  // An answer (or refusal) that finds no memory to be written waits for other commands to free
  // theirs, holding no worker, until the application's end.
  auto refuse = [this, id = call.id] { reply_(id, Answer::error(not_enough_memory_text())); };
  for (;;) {
    try {
      if (answer) {
        reply_(call.id, *answer);
      } else {
        refuse();
      }
      return;
    } catch (const std::bad_alloc&) {
    }
    try {
      if (!pause_in(services_.state.application.scope_, kAnswerRetry)) return;
    } catch (const std::bad_alloc&) {
      // Not even a pause to be had: the refusal waits with the pool's, holding nothing.
      pool_.refuse_later(refuse);
      return;
    }
  }
}

bool Dispatcher::invoke(Call call) {
  const desktop::CommandRow* row = desktop::find_any_command(call.name);
  if (!row) return false;
  // Taken here, as the calls are read, since the pool's workers may start them in another order.
  call.arrival = ++arrivals_;
  if (row->runs_on == desktop::CommandRunsOn::CallingThread) {
    reply_(call.id, run(*row, call));
    return true;
  }
  const std::uint64_t id = call.id;
  auto task = [this, row, call = std::move(call)] { run_to_its_answer(*row, call); };
  if (row->lane == desktop::CommandLane::Local) {
    // A local body waits for nothing: without a stack of its own it runs on the worker itself.
    if (!pool_.post(std::move(task))) reply_(id, Answer::error(too_many_queued_text()));
    return true;
  }
  auto refuse = [this, id] { reply_(id, Answer::error(not_enough_memory_text())); };
  if (!pool_.post_waiting(std::move(task), std::move(refuse))) {
    reply_(id, Answer::error(too_many_waiting_text()));
  }
  return true;
}

}  // namespace korvel::app

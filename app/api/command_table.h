#pragma once

// What every generated desktop command table offers: the rows the dispatcher finds a command
// by and calls, the invoke payload, and what reading a command's arguments gives. The tables come
// from the declarations in app/commands/declarations/.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result/result.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::app {
struct Answer;
struct CommandContext;
class WaitingCommand;
class CallingThreadCommand;
}  // namespace korvel::app

namespace korvel::desktop {

// Where a command's body runs: on the thread that hands the call to the dispatcher, answered
// before the dispatcher returns, or as a task of the worker pool, answered when the task ends.
enum class CommandRunsOn { CallingThread, TaskPool };
// Which lane of the worker pool a command that runs there takes: a waiting command (its body
// waits on the node, the network, a dialog or a lock) is refused once too many wait, so that the
// local ones (connection control, the program's own state) are never held up by them. A row of
// the waiting lane is run through `invoke_waiting`, a row that runs on the calling thread through
// `invoke_on_calling_thread`, every other through `invoke`.
enum class CommandLane { Local, Waiting };

// Parameters the shell supplies instead of the payload; their keys only name them in errors.
enum class Injected { None, State, ShellOpen, App, Window, RawRequest };

struct ParamRow {
  std::string_view key;
  bool required = false;
  Injected injected = Injected::None;
};

// A member of an invocation's argument object that the shell could not read (nested past the
// JSON reader's depth limit), with the reader's error: a command that reads the key is answered
// with that error as the argument's.
struct UnreadableMember {
  std::string key;
  std::string error;
};

// The arguments of one invocation: a JSON value, or the bytes of a byte payload; beside them
// the members that could not be read.
struct InvokePayload : std::variant<json::Value, std::vector<std::uint8_t>> {
  using variant::variant;
  std::vector<UnreadableMember> unreadable;
};

// Why an invocation's arguments are refused: the text the call is answered with.
struct ArgumentError {
  std::string message;
};

struct CommandRow {
  std::string_view name;
  CommandRunsOn runs_on = CommandRunsOn::TaskPool;
  std::string_view family;
  std::span<const ParamRow> params;
  // Reads the call's arguments in parameter order and answers: the first refused argument's
  // error, the handler's answer, or, for a command this build does not answer, that it is not
  // available. Set for a row of the local lane that runs in the pool.
  app::Answer (*invoke)(app::CommandContext& context) = nullptr;
  // Reads the arguments as `invoke` does and stops there: the first refused argument's error, or
  // none. Runs no handler, so it suits checking a payload that must not act.
  std::optional<ArgumentError> (*check_arguments)(const InvokePayload& payload) = nullptr;
  CommandLane lane = CommandLane::Local;
  // The same for a row of the waiting lane, whose body may wait.
  app::Answer (*invoke_waiting)(app::WaitingCommand& context) = nullptr;
  // The same for a row that runs on the calling thread.
  app::Answer (*invoke_on_calling_thread)(app::CallingThreadCommand& context) = nullptr;
};

// The row of that exact name among rows ordered by name length, then by name.
const CommandRow* find_command(std::span<const CommandRow> rows, std::string_view name);

template <class T>
using ArgResult = Result<T, ArgumentError>;

// "invalid args `KEY` for command `NAME`: MESSAGE": the refusal of one argument of a call.
ArgumentError argument_error(std::string_view command, std::string_view key,
                             std::string_view message);
// "command NAME missing required key KEY", and the refusal of that argument with it.
std::string missing_key_text(std::string_view command, std::string_view key);
ArgumentError missing_argument(std::string_view command, std::string_view key);

}  // namespace korvel::desktop

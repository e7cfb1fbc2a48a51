#pragma once

// One invocation of a front-end command as the shell hands it over, and its one answer.

#include <cstdint>
#include <string>
#include <vector>

#include "app/api/command_table.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppState;
class AppLog;
class ConnectionSlot;
class Shell;
struct ShellOpenState;
class PluginState;
struct GeneratedContext;
class WaitingCommandScope;
class Dispatcher;

struct Call {
  std::uint64_t id = 0;
  std::string name;
  desktop::InvokePayload payload;
  std::string window = "main";
  json::Value headers;
  // Its place among the calls the dispatcher was handed, counted from 1 in the order they were
  // read; 0 for one that came some other way.
  std::uint64_t arrival = 0;
};

// A command's outcome: JSON text, bytes, or an error text.
struct Answer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string text;

  static Answer json_text(std::string text) { return {Kind::json, std::move(text)}; }
  static Answer null() { return {Kind::json, "null"}; }
  static Answer error(std::string text) { return {Kind::error, std::move(text)}; }
  static Answer bytes(std::string data) { return {Kind::bytes, std::move(data)}; }
};

// What the shell manages and every command body may reach.
struct AppServices {
  AppState& state;
  // The current node connection (and the replies commands wait for on it), for the commands
  // that send a request and wait for its answer.
  ConnectionSlot& connection;
  ShellOpenState& shell_open;
  Shell& shell;
  AppLog& log;
  PluginState& plugins;  // what the shell's plugin commands keep between calls
  const GeneratedContext& generated;
};

// What one command body is given besides its typed arguments: the services and the call itself
// (its window, its headers, the bytes of a raw payload).
struct CommandContext : AppServices {
  const Call& call;
};

// What the body of a waiting command is given: a command's context and the scope its waits
// belong to. Only the dispatcher makes one, for a command of the waiting lane, and every wait a
// body can reach asks for it or its scope: a body of the local lane, which is handed a plain
// context, cannot wait, so no wait can fill that lane.
class WaitingCommand : public CommandContext {
 public:
  WaitingCommandScope& scope;

 private:
  friend class Dispatcher;
  WaitingCommand(const CommandContext& context, WaitingCommandScope& command)
      : CommandContext(context), scope(command) {}
};

// What the body of a command that runs on the calling thread is given: a command's context, and
// with it the right to make UI calls (app/shell/ui_caller.h) on the thread the shell hands calls
// on, where they run at once. Only the dispatcher makes one, for a row that runs there: a body
// that runs in the pool cannot make one, so its UI calls need a command's scope to wait in. It is
// not copied, so the right stays with the body it was given to.
class CallingThreadCommand : public CommandContext {
 public:
  CallingThreadCommand(const CallingThreadCommand&) = delete;
  CallingThreadCommand& operator=(const CallingThreadCommand&) = delete;

 private:
  friend class Dispatcher;
  explicit CallingThreadCommand(const CommandContext& context) : CommandContext(context) {}
};

}  // namespace korvel::app

#pragma once

// One invocation of a front-end command as the shell hands it over, and its one answer.

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppState;
class AppLog;
class Shell;
struct ShellOpenState;

struct Call {
  std::uint64_t id = 0;
  std::string name;
  desktop::InvokePayload payload;
  std::string window = "main";
  json::Value headers;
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

// What a command body may reach: the states the shell manages and the shell itself.
struct CommandContext {
  AppState& state;
  ShellOpenState& shell_open;
  Shell& shell;
  AppLog& log;
};

using Handler = Answer (*)(CommandContext& context, const Call& call);

// A JSON string's text.
std::string json_string(std::string_view text);

}  // namespace korvel::app

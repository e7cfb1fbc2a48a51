#pragma once

// What every generated desktop command table offers: the rows the dispatcher finds a command
// by, the invoke payload, and what reading a command's arguments gives. The tables come from the
// declarations in app/commands/declarations/.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "util/result.h"

namespace korvel::desktop {

enum class CommandMode { AtOnce, Task };

// Parameters the shell supplies instead of the payload; their keys only name them in errors.
enum class Injected { None, State, ShellOpen, App, Window, RawRequest };

struct ArgumentError;
struct ParamRow {
  std::string_view key;
  bool required = false;
  Injected injected = Injected::None;
  // Reads the value as the parameter's type only to see whether it is one; the error is the value
  // reader's own text. None for injected parameters.
  Result<Unit, ArgumentError> (*check)(const json::Value& value) = nullptr;
};

struct CommandRow {
  std::string_view name;
  CommandMode mode = CommandMode::Task;
  std::string_view family;
  std::span<const ParamRow> params;
};

// The arguments of one invocation: a JSON value, or the bytes of a byte payload.
using InvokePayload = std::variant<json::Value, std::vector<std::uint8_t>>;

// The row of that exact name among rows ordered by name length, then by name.
const CommandRow* find_command(std::span<const CommandRow> rows, std::string_view name);

// Why an invocation's arguments are refused: the text the call is answered with.
struct ArgumentError {
  std::string message;
};

template <class T>
using ArgResult = Result<T, ArgumentError>;

// Reads every value parameter of `row` from the payload in parameter order, as the command's own
// reader would: the first missing or mistyped one is the error, in the dispatcher's texts.
ArgResult<Unit> check_arguments(const CommandRow& row, const InvokePayload& payload);

}  // namespace korvel::desktop

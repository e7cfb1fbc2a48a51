#pragma once

// What every generated desktop command table offers: the rows the dispatcher finds a command
// by, the invoke payload, and the argument readers of the generated argument structs. The tables
// come from the declarations in app/commands/declarations/.

#include <cstdint>
#include <optional>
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
  // Reads the value only to see whether it is of the parameter's type; the error is the value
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

// One value read from a JSON member; the error is the value reader's own text.
template <class T>
using ValueReader = ArgResult<T> (*)(const json::Value& value);

template <auto Read>
ArgResult<Unit> check_argument(const json::Value& value) {
  auto read = Read(value);
  if (!read) return std::move(read.error());
  return Unit{};
}

// Reads every value parameter of `row` from the payload in parameter order, as the command's own
// reader would: the first missing or mistyped one is the error.
ArgResult<Unit> check_arguments(const CommandRow& row, const InvokePayload& payload);

ArgResult<std::string> read_string_argument(const json::Value& value);
ArgResult<bool> read_bool_argument(const json::Value& value);
ArgResult<double> read_f64_argument(const json::Value& value);
ArgResult<json::Uuid> read_uuid_argument(const json::Value& value);
ArgResult<json::Value> read_any_argument(const json::Value& value);
ArgResult<std::vector<std::string>> read_string_list_argument(const json::Value& value);
template <class Int>
ArgResult<Int> read_integer_argument(const json::Value& value);

// The payload of one call of one command, read key by key in parameter order.
class ArgumentSource {
 public:
  ArgumentSource(std::string_view command, const InvokePayload& payload)
      : command_(command), payload_(payload) {}

  template <class T>
  ArgResult<T> required(std::string_view key, ValueReader<T> read) const {
    auto member = find(key);
    if (!member) return std::move(member.error());
    if (*member == nullptr) return wrap(key, missing_key(key));
    auto value = read(**member);
    if (!value) return wrap(key, value.error().message);
    return std::move(*value);
  }

  template <class T>
  ArgResult<std::optional<T>> optional(std::string_view key, ValueReader<T> read) const {
    auto member = find(key);
    if (!member) return std::move(member.error());
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
    auto value = read(**member);
    if (!value) return wrap(key, value.error().message);
    return std::optional<T>(std::move(*value));
  }

 private:
  // The member under `key`, none when absent; a byte payload fails every key.
  ArgResult<const json::Value*> find(std::string_view key) const;
  std::string missing_key(std::string_view key) const;
  ArgumentError wrap(std::string_view key, const std::string& message) const;

  std::string_view command_;
  const InvokePayload& payload_;
};

}  // namespace korvel::desktop

#pragma once

// How a generated command reads its arguments: each value parameter by its camelCase key, as its
// declared type on the protocol's value road. Only the dispatcher's own texts are added here: a
// missing key, a byte payload, and the wrapping that names the key and the command. Included by
// the generated readers only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/command_table.h"
#include "protocol/json_io.h"

namespace korvel::desktop {

// Whether a JSON value reads as a `T`; the reader's error text when it does not.
template <class T>
ArgResult<Unit> check_value(const json::Value& value) {
  auto read = codec::read_from_json_value<T>(value);
  if (!read) return ArgumentError{read.error().full_text()};
  return Unit{};
}

// The payload of one call of one command, read key by key in parameter order.
class ArgumentSource {
 public:
  ArgumentSource(std::string_view command, const InvokePayload& payload)
      : command_(command), payload_(payload) {}

  template <class T>
  ArgResult<T> required(std::string_view key) const {
    auto member = find(key);
    if (!member) return std::move(member.error());
    if (*member == nullptr) return wrap(key, missing_key(key));
    return read<T>(key, **member);
  }

  // The member read by a parameter's check (see ParamRow).
  ArgResult<Unit> check(const ParamRow& param) const {
    auto member = find(param.key);
    if (!member) return std::move(member.error());
    if (*member == nullptr || (param.required ? false : (*member)->is_null())) {
      if (param.required) return wrap(param.key, missing_key(param.key));
      return Unit{};
    }
    auto checked = param.check(**member);
    if (!checked) return wrap(param.key, checked.error().message);
    return Unit{};
  }

  // Absent or null is none.
  template <class T>
  ArgResult<std::optional<T>> optional(std::string_view key) const {
    auto member = find(key);
    if (!member) return std::move(member.error());
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
    auto value = read<T>(key, **member);
    if (!value) return std::move(value.error());
    return std::optional<T>(std::move(*value));
  }

 private:
  template <class T>
  ArgResult<T> read(std::string_view key, const json::Value& member) const {
    auto value = codec::read_from_json_value<T>(member);
    if (!value) return wrap(key, value.error().full_text());
    return std::move(*value);
  }

  // The member under `key`, none when absent; a byte payload fails every key.
  ArgResult<const json::Value*> find(std::string_view key) const;
  std::string missing_key(std::string_view key) const;
  ArgumentError wrap(std::string_view key, const std::string& message) const;

  std::string_view command_;
  const InvokePayload& payload_;
};

}  // namespace korvel::desktop

#pragma once

// How a generated command reads its arguments: each value parameter by its camelCase key, as its
// declared type on the protocol's value road. Only the dispatcher's own texts are added here: a
// missing key, a byte payload, and the wrapping that names the key and the command. Included by
// the generated readers only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/api/command_table.h"
#include "protocol/codec/json_io.h"

namespace korvel::desktop {

// The payload of one call of one command, read key by key in parameter order.
class ArgumentSource {
 public:
  ArgumentSource(std::string_view command, const InvokePayload& payload)
      : command_(command), payload_(payload) {}

  template <class T>
  ArgResult<T> required(std::string_view key) const {
    auto member = find(key);
    if (!member) return std::move(member.error());
    if (*member == nullptr) return missing(key);
    return read<T>(key, **member);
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

  // The shell's plugin commands read leniently: a value of another JSON type counts as absent,
  // as does every key of a byte payload or of a payload that is no object.
  template <class T>
  std::optional<T> lenient(std::string_view key) const {
    const json::Value* member = lenient_member(key);
    if (member == nullptr) return std::nullopt;
    auto value = codec::read_from_json_value<T>(*member);
    if (!value) return std::nullopt;
    return std::optional<T>(std::move(*value));
  }

  template <class T>
  ArgResult<T> lenient_required(std::string_view key) const {
    auto value = lenient<T>(key);
    if (!value) return missing(key);
    return std::move(*value);
  }

  // How many items the list (or entries the map) under `key` holds as sent; none for a value of
  // another kind, or none at all.
  std::optional<std::size_t> items_sent(std::string_view key) const;

  // "invalid args `KEY` for command `NAME`: command NAME missing required key KEY".
  ArgumentError missing(std::string_view key) const { return wrap(key, missing_key(key)); }
  // "invalid args `KEY` for command `NAME`: MESSAGE", for a value past its declared bound.
  ArgumentError refuse(std::string_view key, const std::string& message) const {
    return wrap(key, message);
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
  const json::Value* lenient_member(std::string_view key) const;
  std::string missing_key(std::string_view key) const;
  ArgumentError wrap(std::string_view key, const std::string& message) const;

  std::string_view command_;
  const InvokePayload& payload_;
};

}  // namespace korvel::desktop

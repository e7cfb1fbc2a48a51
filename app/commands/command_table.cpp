#include "app/commands/command_table.h"

#include <algorithm>

#include "protocol/json/scalar_readers.h"

namespace korvel::desktop {
namespace {

template <class T>
ArgResult<T> text_of(Result<T> read) {
  if (!read) return ArgumentError{read.error().full_text()};
  return std::move(*read);
}

}  // namespace

const CommandRow* find_command(std::span<const CommandRow> rows, std::string_view name) {
  const auto first = std::lower_bound(
      rows.begin(), rows.end(), name.size(),
      [](const CommandRow& row, std::size_t size) { return row.name.size() < size; });
  for (auto it = first; it != rows.end() && it->name.size() == name.size(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

ArgResult<std::string> read_string_argument(const json::Value& value) {
  auto text = text_of(json::read_str(value.scalar()));
  if (!text) return std::move(text.error());
  return std::string(*text);
}

ArgResult<bool> read_bool_argument(const json::Value& value) {
  return text_of(json::read_bool(value.scalar()));
}

ArgResult<double> read_f64_argument(const json::Value& value) {
  return text_of(json::read_f64(value.scalar()));
}

ArgResult<json::Uuid> read_uuid_argument(const json::Value& value) {
  return text_of(json::read_uuid(value.scalar()));
}

ArgResult<json::Value> read_any_argument(const json::Value& value) {
  return value;
}

ArgResult<std::vector<std::string>> read_string_list_argument(const json::Value& value) {
  if (value.kind() != json::Kind::Array) {
    return ArgumentError{json::invalid_type(value.scalar(), "a sequence").full_text()};
  }
  std::vector<std::string> out;
  for (const json::Value& item : value.as_array()) {
    auto text = read_string_argument(item);
    if (!text) return std::move(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

template <class Int>
ArgResult<Int> read_integer_argument(const json::Value& value) {
  return text_of(json::read_integer<Int>(value.scalar()));
}

template ArgResult<std::int64_t> read_integer_argument(const json::Value&);
template ArgResult<std::uint16_t> read_integer_argument(const json::Value&);
template ArgResult<std::uint32_t> read_integer_argument(const json::Value&);
template ArgResult<std::uint64_t> read_integer_argument(const json::Value&);

ArgResult<Unit> check_arguments(const CommandRow& row, const InvokePayload& payload) {
  const ArgumentSource args{row.name, payload};
  for (const ParamRow& param : row.params) {
    if (param.injected != Injected::None) continue;
    auto checked =
        param.required ? args.required<Unit>(param.key, param.check) : ArgResult<Unit>(Unit{});
    if (!param.required) {
      auto optional = args.optional<Unit>(param.key, param.check);
      if (!optional) return std::move(optional.error());
    }
    if (!checked) return std::move(checked.error());
  }
  return Unit{};
}

ArgResult<const json::Value*> ArgumentSource::find(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    return wrap(key, "command " + std::string(command_) + " expected a value for key " +
                         std::string(key) + " but the IPC call used a bytes payload");
  }
  const json::Value& args = std::get<json::Value>(payload_);
  if (args.kind() != json::Kind::Object) return static_cast<const json::Value*>(nullptr);
  return args.as_object().find(key);
}

std::string ArgumentSource::missing_key(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

ArgumentError ArgumentSource::wrap(std::string_view key, const std::string& message) const {
  return ArgumentError{"invalid args `" + std::string(key) + "` for command `" +
                       std::string(command_) + "`: " + message};
}

}  // namespace korvel::desktop

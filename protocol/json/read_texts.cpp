#include "protocol/json/read_texts.h"

#include <fmt/format.h>

#include "protocol/json/number_format.h"

namespace korvel::json {

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {}  // namespace

std::string describe_found(const ScalarView& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::U64:
      return fmt::format("integer `{}`", value.u64);
    case Kind::I64:
      return fmt::format("integer `{}`", value.i64);
    case Kind::F64:
      return fmt::format("floating point `{}`", describe_float(value.f64));
    case Kind::String: {
      std::string out = "string ";
      append_debug_quoted(out, value.str);
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error invalid_type(const ScalarView& found, std::string_view expecting) {
  return {fmt::format("invalid type: {}, expected {}", describe_found(found), expecting)};
}

Error invalid_value(const ScalarView& found, std::string_view expecting) {
  return {fmt::format("invalid value: {}, expected {}", describe_found(found), expecting)};
}

Error invalid_length(std::size_t length, std::string_view expecting) {
  return {fmt::format("invalid length {}, expected {}", length, expecting)};
}

Error missing_field(std::string_view field) {
  return {fmt::format("missing field `{}`", field)};
}

Error duplicate_field(std::string_view field) {
  return {fmt::format("duplicate field `{}`", field)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return {fmt::format("unknown variant `{}`, there are no variants", name)};
  return {fmt::format("unknown variant `{}`, expected {}", name, name_list(names))};
}

Error unknown_field(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return {fmt::format("unknown field `{}`, there are no fields", key)};
  return {fmt::format("unknown field `{}`, expected {}", key, name_list(names))};
}

std::string with_elements(std::string_view expecting, std::size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

}  // namespace korvel::json

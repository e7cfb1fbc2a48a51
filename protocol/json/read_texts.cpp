/*
 * Builds the wording of typed read errors from a few shared pieces. The invalid_type and
 * invalid_value texts pair describe_found with what the reader expected, while the unknown-name
 * texts pair a shortened name with name_list. Text taken from the input is escaped or cut before
 * it enters a message, whereas expected names and field names go in as given.
 */
#include "protocol/json/read_texts.h"

#include <fmt/format.h>

#include "core/text/terminal_text.h"
#include "core/text/text_cut.h"
#include "protocol/json/number_format.h"

namespace korvel::json {

namespace {

// Appends one character (or one byte that is not UTF-8) of a debug-quoted text.
void append_debug_escaped(std::string& out, std::string_view character) {
  // Needs at least one byte. The first byte decides alone: a character beyond ASCII starts at 0x80
  // or above, matches no case and is copied whole.
  const char c = character[0];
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
        out.append(character);
      }
  }
}

// A debug-quoted text with at most `max_bytes` shown between the quotes (cut between characters),
// followed by "... ({size} bytes)" after the closing quote when the text was longer.
void append_debug_quoted_bounded(std::string& out, std::string_view text, std::size_t max_bytes) {
  out += '"';
  // The callback writes one whole character and returns the bytes it took from the input, not the
  // longer escaped length, so the walk moves on correctly.
  append_cut(
      out, text, max_bytes,
      [](std::string& to, std::string_view rest) {
        const std::size_t length = character_length(rest);
        append_debug_escaped(to, rest.substr(0, length));
        return length;
      },
      "\"");
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Going byte by byte does not harm UTF-8: only ASCII bytes are escaped, and each byte of a
  // longer character is appended unchanged, in order.
  for (std::size_t i = 0; i < text.size(); ++i) append_debug_escaped(out, text.substr(i, 1));
  out += '"';
}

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
      // The string is the peer's: a long one is quoted as far as one line of an error shows.
      std::string out = "string ";
      append_debug_quoted_bounded(out, value.str, kOneLineBytes);
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only when `kind` holds none of the values above.
  return "value";
}

// An empty list would give a bare "one of ", so unknown_variant and unknown_field test for it
// before calling.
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

// The name or key is the peer's, quoted as one line of an error shows it.
Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  // Only the offending name is shortened; the list of accepted names is written out in full,
  // however long it is.
  const OneLineText shown = one_line_text(name);
  if (names.empty()) return {fmt::format("unknown variant `{}`, there are no variants", shown)};
  return {fmt::format("unknown variant `{}`, expected {}", shown, name_list(names))};
}

Error unknown_field(std::string_view key, std::span<const std::string_view> names) {
  const OneLineText shown = one_line_text(key);
  if (names.empty()) return {fmt::format("unknown field `{}`, there are no fields", shown)};
  return {fmt::format("unknown field `{}`, expected {}", shown, name_list(names))};
}

std::string with_elements(std::string_view expecting, std::size_t count) {
  // Only 1 takes the singular: a count of 0 gives "with 0 elements", 1 gives "with 1 element".
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

}  // namespace korvel::json

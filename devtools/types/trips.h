#pragma once

// The trips the developer tools, tests and fuzzers send a declared value on: read a text as the
// type and write it again, on either road, and write a value and read it back to see it is the
// same. None of this is part of the programs; it checks the protocol code.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result/result_try.h"
#include "protocol/codec/entry.h"

namespace korvel::types {

// A value's own writer, found beside its type, or the codec's.
using codec::to_json_value;

// What writing a value and reading it again gave: whether the text read as the type at all, and
// if it did, what differed ("" when the value came back the same).
struct RoundTrip {
  bool read = false;
  std::string problem;
};

// How far a value read from a parsed JSON value travels before it is written as text: straight
// on, or first written into a JSON value and read from that again, which must give it back.
enum class ValueTrip : std::uint8_t { Once, ThroughValue };

// Reads one JSON text as a `T` on the buffered road and writes it again.
template <class T>
Result<std::string> read_and_write_json(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(auto value, codec::read_json_text<T>(text));
  return codec::to_json_text(value);
}

// Reads one JSON text as a `T` on the buffered road and gives its diagnostic text.
template <class T>
Result<std::string> read_and_diagnose_json(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(auto value, codec::read_json_text<T>(text));
  return codec::diagnostic_text(value);
}

// Reads one JSON text, parsed into a JSON value, as a `T` and writes it again (tools name the
// type). Through a value, what was read is written into a JSON value and read from it again; a
// value that does not come back the same is an error that begins with kValueTripFailure and
// shows both.
inline constexpr std::string_view kValueTripFailure = "written value ";

template <class T>
Result<std::string> read_value_and_write_json(std::string_view text, ValueTrip trip) {
  auto parsed = json::parse_value(text);
  if (!parsed) return Error{parsed.error().to_string()};
  KORVEL_ASSIGN_OR_RETURN(auto value, codec::read_from_json_value<T>(*parsed));
  std::string written = codec::to_json_text(value);
  if (trip == ValueTrip::Once) return written;
  auto again = codec::read_from_json_value<T>(to_json_value(value));
  if (!again) {
    return Error{std::string(kValueTripFailure) + written +
                 " reads back as: " + again.error().message};
  }
  if (!(*again == value)) {
    return Error{std::string(kValueTripFailure) + written + " reads back as " +
                 codec::to_json_text(*again)};
  }
  return written;
}

// Whether a diagnostic text shows a floating-point number that is not finite: JSON has no such
// number, so the writers write null in its place and the value cannot come back the same.
bool shows_non_finite_number(std::string_view diagnostic);

// Writes `value` as JSON text and into a JSON value, reads each writing again and tells what
// differed, or "". A value that holds a number that is not finite is allowed to come back
// without it.
template <class T>
std::string round_trip_problem(const T& value) {
  const std::string written = codec::to_json_text(value);
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(written, doc);
  if (!root) return "written text is no JSON: " + root.error().to_string() + ": " + written;
  auto again = codec::read_buffered<T>(*root);
  const auto lossy = [&] { return shows_non_finite_number(codec::diagnostic_text(value)); };
  if (!again) {
    if (lossy()) return "";
    return "written text does not read again: " + again.error().message + ": " + written;
  }
  if (!(*again == value) && !lossy()) return "read again as another value: " + written;
  const std::string rewritten = codec::to_json_text(*again);
  if (rewritten != written) return "written again as " + rewritten + " after " + written;
  auto from_value = codec::read_from_json_value<T>(to_json_value(value));
  if (!from_value) {
    if (lossy()) return "";
    return "written value does not read again: " + from_value.error().message + ": " + written;
  }
  if (!(*from_value == value) && !lossy()) {
    return "written value reads again as " + codec::to_json_text(*from_value) + " after " + written;
  }
  return "";
}

// Reads `text` as a `T`, writes it, reads that writing and requires the same value, written the
// same way. (A floating-point number beyond its type's range reads as infinite.)
template <class T>
RoundTrip round_trip_json(std::string_view text) {
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  if (!root) return {};
  auto value = codec::read_buffered<T>(*root);
  if (!value) return {};
  return {true, round_trip_problem(*value)};
}

// The round trip of a value built in code with every member at its initial value.
template <class T>
std::string round_trip_initial() {
  return round_trip_problem(T{});
}

}  // namespace korvel::types

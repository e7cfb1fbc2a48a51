#pragma once

// Reading, writing and printing one declared value. Each declared type has its readers,
// writers and printer out of line in its family's source file; these call them.

#include <string>

#include "protocol/codec/debug.h"
#include "protocol/codec/round_trip.h"
#include "protocol/codec/source.h"
#include "protocol/codec/value_trip.h"
#include "protocol/json/buffered.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"
#include "util/result.h"

namespace korvel::codec {

// A value of a node message, on the buffered road.
template <class T>
Result<T> read_buffered(json::BufferedRef ref) {
  T out{};
  ReadCtx c;
  if (!read(out, BufSrc{ref}, c)) return std::move(c.error);
  return out;
}

// A parsed JSON value (front-end arguments, local files).
template <class T>
Result<T> read_from_json_value(const json::Value& v) {
  T out{};
  ReadCtx c;
  if (!read(out, ValSrc{&v}, c)) return std::move(c.error);
  return out;
}

template <class T>
void append_json_text(std::string& out, const T& v) {
  json::TextWriter w(out);
  write_text(w, v);
}

template <class T>
std::string to_json_text(const T& v) {
  std::string out;
  append_json_text(out, v);
  return out;
}

// One line in the notation of the declarations, secrets redacted.
template <class T>
std::string diagnostic_text(const T& v) {
  std::string out;
  DebugWriter d(out);
  debug(d, v);
  return out;
}

// Reads one JSON text as a `T` on the buffered road (tools name the type).
template <class T>
Result<T> read_json_text(std::string_view text) {
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  if (!root) return Error{root.error().to_string()};
  return read_buffered<T>(*root);
}

// ... and writes it again.
template <class T>
Result<std::string> read_and_write_json(std::string_view text) {
  auto value = read_json_text<T>(text);
  if (!value) return std::move(value).error();
  return to_json_text(*value);
}

// ... and gives its diagnostic text.
template <class T>
Result<std::string> read_and_diagnose_json(std::string_view text) {
  auto value = read_json_text<T>(text);
  if (!value) return std::move(value).error();
  return diagnostic_text(*value);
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
  auto value = read_from_json_value<T>(*parsed);
  if (!value) return std::move(value).error();
  std::string written = to_json_text(*value);
  if (trip == ValueTrip::Once) return written;
  auto again = read_from_json_value<T>(to_json_value(*value));
  if (!again) {
    return Error{std::string(kValueTripFailure) + written +
                 " reads back as: " + again.error().message};
  }
  if (!(*again == *value)) {
    return Error{std::string(kValueTripFailure) + written + " reads back as " +
                 to_json_text(*again)};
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
  const std::string written = to_json_text(value);
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(written, doc);
  if (!root) return "written text is no JSON: " + root.error().to_string() + ": " + written;
  auto again = read_buffered<T>(*root);
  const auto lossy = [&] { return shows_non_finite_number(diagnostic_text(value)); };
  if (!again) {
    if (lossy()) return "";
    return "written text does not read again: " + again.error().message + ": " + written;
  }
  if (!(*again == value) && !lossy()) return "read again as another value: " + written;
  const std::string rewritten = to_json_text(*again);
  if (rewritten != written) return "written again as " + rewritten + " after " + written;
  auto from_value = read_from_json_value<T>(to_json_value(value));
  if (!from_value) {
    if (lossy()) return "";
    return "written value does not read again: " + from_value.error().message + ": " + written;
  }
  if (!(*from_value == value) && !lossy()) {
    return "written value reads again as " + to_json_text(*from_value) + " after " + written;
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
  auto value = read_buffered<T>(*root);
  if (!value) return {};
  return {true, round_trip_problem(*value)};
}

// The round trip of a value built in code with every member at its initial value.
template <class T>
std::string round_trip_initial() {
  return round_trip_problem(T{});
}

}  // namespace korvel::codec

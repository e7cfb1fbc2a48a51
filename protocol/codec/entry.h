#pragma once

// Reading, writing and printing one declared value. Each declared type has its readers,
// writers and printer out of line in its family's source file; these call them.

#include <string>

#include "core/result/result.h"
#include "protocol/codec/debug.h"
#include "protocol/codec/json_io.h"
#include "protocol/codec/source.h"
#include "protocol/json/buffered.h"
#include "protocol/json/value.h"

namespace korvel::codec {

// A value of a node message, on the buffered road.
template <class T>
Result<T> read_buffered(json::BufferedRef ref) {
  T out{};
  ReadCtx c;
  if (!read(out, BufSrc{ref}, c)) return c.take_error();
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

// The same over several lines: a field, element or entry a line, indented.
template <class T>
std::string multi_line_diagnostic_text(const T& v) {
  std::string out;
  DebugWriter d(out, true);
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

}  // namespace korvel::codec

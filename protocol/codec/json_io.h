#pragma once

// Reading any declared type from a parsed JSON value, and writing it as JSON text: records,
// enums, the scalar kinds, and lists, maps and optionals of them. A declared type's own reader and
// writer live out of line beside its declaration; this header adds the generic ones for the
// containers around them. Reading follows the value road: keys in byte order, the later of two
// equal keys wins, and a failure carries the text the protocol gives for it.

#include <string>

#include "core/result/result.h"
#include "protocol/codec/read.h"
#include "protocol/codec/source.h"
#include "protocol/codec/write.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::codec {

template <class T>
Result<T> read_from_json_value(const json::Value& v) {
  T out{};
  ReadCtx c;
  if (!read(out, ValSrc{&v}, c)) return c.take_error();
  return out;
}

template <class T>
void append_json_text(std::string& out, const T& v) {
  json::TextWriter w(out);
  write_text(w, v);
}

template <class T>
std::string to_json_text(const T& v) {
  json::TextWriter w;
  write_text(w, v);
  return w.take();
}

}  // namespace korvel::codec

#include "protocol/codec/write.h"

#include <cmath>

namespace korvel::codec {

void write_text(TextWriter& w, const json::Uuid& v) {
  json::append_quoted_uuid(w.out(), v);
}

void write_text(TextWriter& w, const json::Timestamp& v) {
  std::string& out = w.out();
  out += '"';
  json::append_timestamp(out, v);
  out += '"';
}

void write_text(TextWriter& w, const Bytes& v) {
  std::string& out = w.out();
  out += '"';
  out += json::base64_encode(v.data);
  out += '"';
}

void write_text(TextWriter& w, const json::Value& v) {
  json::append_compact(w.out(), v);
}

json::Value to_json_value(double v) {
  if (!std::isfinite(v)) return json::Value();
  return json::Value(v);
}

json::Value to_json_value(const json::Uuid& v) {
  return json::Value(json::to_string(v));
}

json::Value to_json_value(const json::Timestamp& v) {
  return json::Value(json::to_string(v));
}

json::Value to_json_value(const Bytes& v) {
  return json::Value(json::base64_encode(v.data));
}

}  // namespace korvel::codec

/*
 * Turns bytes, doubles, ids and timestamps into JSON text or values where the header's templates
 * and inline writers leave off.
 */
#include "protocol/codec/write.h"

#include <cmath>

namespace korvel::codec {

void write_text(TextWriter& w, const Bytes& v) {
  // Base64 text holds no character that JSON escapes, so it goes out raw between quotes.
  w.raw('"');
  w.raw(base64_encode(v.data));
  w.raw('"');
}

void write_text(TextWriter& w, const json::Value& v) {
  json::write_compact(w, v);
}

json::Value to_json_value(double v) {
  // JSON has no NaN or infinity, so both become null; floats, widened to double, also pass through
  // here.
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
  return json::Value(base64_encode(v.data));
}

}  // namespace korvel::codec

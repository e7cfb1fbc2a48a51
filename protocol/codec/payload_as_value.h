#pragma once

// A node message's or request's payload read and written on its own, as a declared type is:
// its fields without the message's tag, in the object or the array form, written as an object
// of its fields. Tools that name a message by its variant name ("korvel-proto read
// FeatureFlags") read it so. The payload namespaces take these functions in by
// using-declarations, so that argument-dependent lookup finds them beside the payloads' own
// readers and writers. Included by the generated index of types only.

#include <utility>

#include "protocol/codec/read.h"
#include "protocol/codec/write.h"

namespace korvel::codec::payload_as_value {

template <class T>
concept Payload = requires(T& v, BufSrc s, ReadCtx& c, json::TextWriter& w, json::Object& o) {
  read_in_variant(v, s, c, RecordSlice{});
  write_fields(w, std::as_const(v));
  write_fields(o, std::as_const(v));
};

template <Payload T, class Src>
bool read(T& out, Src s, ReadCtx& c) {
  return read_in_variant(out, s, c, RecordSlice{});
}

template <Payload T>
void write_text(json::TextWriter& w, const T& v) {
  const std::size_t opened = w.open();
  write_fields(w, v);
  w.close(opened, '{', '}');
}

template <Payload T>
json::Value to_json_value(const T& v) {
  json::Object o;
  write_fields(o, v);
  return json::Value(std::move(o));
}

}  // namespace korvel::codec::payload_as_value

namespace korvel::proto::server_message {
using codec::payload_as_value::read;
using codec::payload_as_value::to_json_value;
using codec::payload_as_value::write_text;
}  // namespace korvel::proto::server_message

namespace korvel::proto::client_message {
using codec::payload_as_value::read;
using codec::payload_as_value::to_json_value;
using codec::payload_as_value::write_text;
}  // namespace korvel::proto::client_message

#pragma once

// The generic writers: compact JSON text in declaration order, and JSON values whose objects
// hold their keys in byte order. Generated traits write each record's fields by their
// presence rules.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/codec/traits.h"
#include "protocol/codec/types.h"
#include "protocol/json/base64.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::codec {

using json::TextWriter;

// Declared up front so that the container writers below find each other. Declared types have
// writers of their own, out of line beside their declarations, found by argument-dependent
// lookup.
template <class T>
void write_text(TextWriter& w, const std::optional<T>& v);
template <class T>
void write_text(TextWriter& w, const std::vector<T>& v);
template <class T, std::size_t N>
void write_text(TextWriter& w, const std::array<T, N>& v);
template <class T>
void write_text(TextWriter& w, const std::map<std::string, T, std::less<>>& m);
template <class T>
void write_text(TextWriter& w, const OrderedMap<T>& m);
template <class T>
void write_text(TextWriter& w, const std::map<json::Uuid, T>& m);
template <class T>
json::Value to_json_value(const std::optional<T>& v);
template <class T>
json::Value to_json_value(const std::vector<T>& v);
template <class T, std::size_t N>
json::Value to_json_value(const std::array<T, N>& v);
template <class T>
json::Value to_json_value(const std::map<std::string, T, std::less<>>& m);
template <class T>
json::Value to_json_value(const OrderedMap<T>& m);
template <class T>
json::Value to_json_value(const std::map<json::Uuid, T>& m);

// ---- JSON text ----

inline void write_text(TextWriter& w, bool v) {
  w.boolean(v);
}
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) void write_text(TextWriter& w,
                                                                                Int v) {
  if constexpr (std::is_signed_v<Int>) {
    w.i64(v);
  } else {
    w.u64(v);
  }
}
inline void write_text(TextWriter& w, Usize v) {
  w.u64(v.value);
}
inline void write_text(TextWriter& w, double v) {
  w.f64(v);
}
inline void write_text(TextWriter& w, float v) {
  w.f32(v);
}
inline void write_text(TextWriter& w, const std::string& v) {
  w.string(v);
}
void write_text(TextWriter& w, const json::Uuid& v);
void write_text(TextWriter& w, const json::Timestamp& v);
void write_text(TextWriter& w, const Bytes& v);
void write_text(TextWriter& w, const json::Value& v);

template <class T>
void write_text(TextWriter& w, const Box<T>& v) {
  write_text(w, *v);
}
template <class T>
void write_text(TextWriter& w, const std::optional<T>& v) {
  if (v) {
    write_text(w, *v);
  } else {
    w.null();
  }
}
template <class T>
void write_text(TextWriter& w, const Patch<T>& v) {
  if (v.state == Patch<T>::State::Set) {
    write_text(w, v.value);
  } else {
    w.null();
  }
}
template <class Seq>
void write_text_sequence(TextWriter& w, const Seq& v) {
  const std::size_t opened = w.open();
  for (const auto& e : v) {
    w.raw(',');
    write_text(w, e);
  }
  w.close(opened, '[', ']');
}
template <class T>
void write_text(TextWriter& w, const std::vector<T>& v) {
  write_text_sequence(w, v);
}
template <class T, std::size_t N>
void write_text(TextWriter& w, const std::array<T, N>& v) {
  write_text_sequence(w, v);
}
template <class Map>
void write_text_map(TextWriter& w, const Map& m) {
  const std::size_t opened = w.open();
  for (const auto& [key, value] : m) {
    w.raw(',');
    if constexpr (std::is_same_v<std::decay_t<decltype(key)>, json::Uuid>) {
      write_text(w, key);
    } else {
      w.string(key);
    }
    w.raw(':');
    write_text(w, value);
  }
  w.close(opened, '{', '}');
}
template <class T>
void write_text(TextWriter& w, const std::map<std::string, T, std::less<>>& m) {
  write_text_map(w, m);
}
template <class T>
void write_text(TextWriter& w, const OrderedMap<T>& m) {
  write_text_map(w, m);
}
template <class T>
void write_text(TextWriter& w, const std::map<json::Uuid, T>& m) {
  write_text_map(w, m);
}

// One entry of an object: `comma_key_colon` is the key already quoted, with the comma that
// separates it from an entry before it and the colon after it.
template <class T>
[[gnu::always_inline]] inline void write_entry(TextWriter& w, std::string_view comma_key_colon,
                                               const T& v) {
  w.raw(comma_key_colon);
  write_text(w, v);
}

template <class T>
void write_record_text(TextWriter& w, const T& v) {
  const std::size_t opened = w.open();
  RecordTraits<T>::write_fields(w, v);
  w.close(opened, '{', '}');
}

// The payload's fields follow the opening, which holds the bracket and the tag.
template <class E>
void write_tagged_text(TextWriter& w, const E& v) {
  using T = TaggedTraits<E>;
  w.raw_picked(T::kOpenings[v.value.index()]);
  std::visit([&](const auto& payload) { write_fields(w, payload); }, v.value);
  w.raw('}');
}

// ---- JSON values ----

inline json::Value to_json_value(bool v) {
  return json::Value(v);
}
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) json::Value to_json_value(Int v) {
  if constexpr (std::is_signed_v<Int>) {
    return json::Value(static_cast<std::int64_t>(v));
  } else {
    return json::Value(static_cast<std::uint64_t>(v));
  }
}
inline json::Value to_json_value(Usize v) {
  return json::Value(v.value);
}
json::Value to_json_value(double v);
inline json::Value to_json_value(float v) {
  return to_json_value(static_cast<double>(v));
}
inline json::Value to_json_value(const std::string& v) {
  return json::Value(v);
}
json::Value to_json_value(const json::Uuid& v);
json::Value to_json_value(const json::Timestamp& v);
json::Value to_json_value(const Bytes& v);
inline json::Value to_json_value(const json::Value& v) {
  return v;
}

template <class T>
json::Value to_json_value(const Box<T>& v) {
  return to_json_value(*v);
}
template <class T>
json::Value to_json_value(const std::optional<T>& v) {
  return v ? to_json_value(*v) : json::Value();
}
template <class T>
json::Value to_json_value(const Patch<T>& v) {
  return v.state == Patch<T>::State::Set ? to_json_value(v.value) : json::Value();
}
template <class Seq>
json::Value sequence_to_json_value(const Seq& v) {
  json::Array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(to_json_value(e));
  return json::Value(std::move(a));
}
template <class T>
json::Value to_json_value(const std::vector<T>& v) {
  return sequence_to_json_value(v);
}
template <class T, std::size_t N>
json::Value to_json_value(const std::array<T, N>& v) {
  return sequence_to_json_value(v);
}
template <class Map>
json::Value map_to_json_value(const Map& m) {
  json::Object o;
  for (const auto& [key, value] : m) {
    if constexpr (std::is_same_v<std::decay_t<decltype(key)>, json::Uuid>) {
      o.insert(json::to_string(key), to_json_value(value));
    } else {
      o.insert(std::string(key), to_json_value(value));
    }
  }
  return json::Value(std::move(o));
}
template <class T>
json::Value to_json_value(const std::map<std::string, T, std::less<>>& m) {
  return map_to_json_value(m);
}
template <class T>
json::Value to_json_value(const OrderedMap<T>& m) {
  return map_to_json_value(m);
}
template <class T>
json::Value to_json_value(const std::map<json::Uuid, T>& m) {
  return map_to_json_value(m);
}

template <class T>
json::Value record_to_json_value(const T& v) {
  json::Object o;
  o.reserve(RecordTraits<T>::kFieldCount);
  RecordTraits<T>::write_fields(o, v);
  return json::Value(std::move(o));
}

template <class E>
json::Value tagged_to_json_value(const E& v) {
  using T = TaggedTraits<E>;
  json::Object o;
  o.insert(std::string(T::kTagKey), json::Value(T::kTags[v.value.index()]));
  std::visit([&](const auto& payload) { write_fields(o, payload); }, v.value);
  return json::Value(std::move(o));
}

template <class T>
void put(json::Object& o, std::string_view key, const T& v) {
  o.insert(std::string(key), to_json_value(v));
}

}  // namespace korvel::codec

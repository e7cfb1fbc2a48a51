#pragma once

// The generic writers: compact JSON text in declaration order, and JSON values whose objects
// hold their keys in byte order. Generated traits write each record's fields by their
// presence rules.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text/base64.h"
#include "protocol/codec/traits.h"
#include "protocol/codec/types.h"
#include "protocol/json/digits.h"
#include "protocol/json/number_format.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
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

// Values whose text has a longest length: `kTextBound<T>` bytes (0 for any other type), written
// by `put_text` into room checked beforehand, so that an entry of such a value costs one check
// for its key and value together.
template <class T>
inline constexpr std::size_t kTextBound = 0;
template <>
inline constexpr std::size_t kTextBound<bool> = 5;
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) inline constexpr std::size_t
    kTextBound<Int> = json::kMaxIntegerText;
template <>
inline constexpr std::size_t kTextBound<Usize> = json::kMaxIntegerText;
template <>
inline constexpr std::size_t kTextBound<json::Uuid> = json::kQuotedUuidText;
template <>
inline constexpr std::size_t kTextBound<json::Timestamp> = json::kMaxTimestampText + 2;
template <class T>
inline constexpr std::size_t kTextBound<std::optional<T>> =
    kTextBound<T> == 0 ? 0 : std::max<std::size_t>(kTextBound<T>, 4);

[[gnu::always_inline]] inline char* put_text(char* p, bool v) {
  return json::put_boolean(p, v);
}
// Numbers below 10,000 (counts, sizes, terminal columns) without a call.
[[gnu::always_inline]] inline char* put_text_u64(char* p, std::uint64_t v) {
  if (v < 100) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    return json::digits::put_two(p, static_cast<unsigned>(v));
  }
  if (v < 10'000) {
    const auto n = static_cast<unsigned>(v);
    const unsigned high = n / 100;
    if (high < 10) {
      *p = static_cast<char>('0' + high);
      return json::digits::put_two(p + 1, n - high * 100);
    }
    return json::digits::put_two(json::digits::put_two(p, high), n - high * 100);
  }
  return json::put_u64(p, v);
}
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
    [[gnu::always_inline]] inline char* put_text(char* p, Int v) {
  if constexpr (std::is_signed_v<Int>) {
    if (v < 0) return json::put_i64(p, v);
  }
  return put_text_u64(p, static_cast<std::uint64_t>(v));
}
[[gnu::always_inline]] inline char* put_text(char* p, Usize v) {
  return put_text_u64(p, v.value);
}
[[gnu::always_inline]] inline char* put_text(char* p, const json::Uuid& v) {
  return json::put_quoted_uuid(p, v);
}
[[gnu::always_inline]] inline char* put_text(char* p, const json::Timestamp& v) {
  *p = '"';
  p = json::put_timestamp(p + 1, v);
  *p = '"';
  return p + 1;
}
template <class T>
requires(kTextBound<T> != 0)
    [[gnu::always_inline]] inline char* put_text(char* p, const std::optional<T>& v) {
  if (v) return put_text(p, *v);
  std::memcpy(p, "null", 4);
  return p + 4;
}

template <class T>
requires(kTextBound<T> != 0)
    [[gnu::always_inline]] inline void write_bounded(TextWriter& w, const T& v) {
  w.advance_to(put_text(w.room(kTextBound<T>), v));
}

inline void write_text(TextWriter& w, bool v) {
  write_bounded(w, v);
}
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) void write_text(TextWriter& w,
                                                                                Int v) {
  write_bounded(w, v);
}
inline void write_text(TextWriter& w, Usize v) {
  write_bounded(w, v);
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
inline void write_text(TextWriter& w, const json::Uuid& v) {
  write_bounded(w, v);
}
inline void write_text(TextWriter& w, const json::Timestamp& v) {
  write_bounded(w, v);
}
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
template <class T>
inline void write_entry(TextWriter& w, std::string_view comma_key_colon, const T& v);

// Each element is written as an entry whose key is its comma: a short string or a value with a
// bound after one check of the room.
template <class Seq>
void write_text_sequence(TextWriter& w, const Seq& v) {
  const std::size_t opened = w.open();
  for (const auto& e : v) write_entry(w, ",", e);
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
// separates it from an entry before it and the colon after it. For a value whose text has a
// bound, at `p` in room checked beforehand (a run of such entries checks the room once);
// returns the end of the entry.
template <class T>
requires(kTextBound<T> != 0)
    [[gnu::always_inline]] inline char* put_entry(char* p, std::string_view comma_key_colon,
                                                  const T& v) {
  std::memcpy(p, comma_key_colon.data(), comma_key_colon.size());
  return put_text(p + comma_key_colon.size(), v);
}

// `comma_key_colon` and null at `p`, with room for both.
[[gnu::always_inline]] inline char* put_null_entry(char* p, std::string_view comma_key_colon) {
  std::memcpy(p, comma_key_colon.data(), comma_key_colon.size());
  std::memcpy(p + comma_key_colon.size(), "null", 4);
  return p + comma_key_colon.size() + 4;
}

// A string's entry in a run of entries with room checked once, which holds
// TextWriter::kShortPlainRoom bytes after its key and `rest` bytes after it (see
// TextWriter::string_in_run); returns where the run goes on.
[[gnu::always_inline]] inline char* put_entry(TextWriter& w, char* p,
                                              std::string_view comma_key_colon,
                                              const std::string& v, std::size_t rest) {
  return w.string_in_run(p, comma_key_colon, v, rest);
}
[[gnu::always_inline]] inline char* put_entry(TextWriter& w, char* p,
                                              std::string_view comma_key_colon,
                                              const std::optional<std::string>& v,
                                              std::size_t rest) {
  if (v) return w.string_in_run(p, comma_key_colon, *v, rest);
  return put_null_entry(p, comma_key_colon);
}

// The same for any value, after a check of the room of its own.
template <class T>
[[gnu::always_inline]] inline void write_entry(TextWriter& w, std::string_view comma_key_colon,
                                               const T& v) {
  if constexpr (kTextBound<T> != 0) {
    w.advance_to(put_entry(w.room(comma_key_colon.size() + kTextBound<T>), comma_key_colon, v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string_after(comma_key_colon, v);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (v) {
      w.string_after(comma_key_colon, *v);
    } else {
      w.advance_to(put_null_entry(w.room(comma_key_colon.size() + 4), comma_key_colon));
    }
  } else {
    w.raw(comma_key_colon);
    write_text(w, v);
  }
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
  w.raw_padded(T::kOpenings, v.value.index());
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

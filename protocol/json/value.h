#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json/read_error.h"
#include "protocol/json/value_kind.h"

namespace korvel::json {

class Value;
class TextWriter;
struct Member;

// An object whose keys are held once each, in ascending byte order; inserting a key that is
// present replaces its value.
class Object {
 public:
  Object() = default;
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  void insert(std::string key, Value value);
  void reserve(std::size_t count);
  const Value* find(std::string_view key) const;
  std::size_t size() const;
  bool empty() const;
  const std::vector<Member>& members() const { return members_; }
  // Takes members that are already sorted and unique.
  static Object from_sorted(std::vector<Member> members);

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

// A parsed JSON value: numbers keep their kind (unsigned, signed, float), objects sort keys.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::uint64_t n) : data_(n) {}
  Value(std::int64_t n) {
    if (n >= 0)
      data_ = static_cast<std::uint64_t>(n);
    else
      data_ = n;
  }
  Value(int n) : Value(static_cast<std::int64_t>(n)) {}
  Value(double x) : data_(x) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::in_place_type<std::string>, s) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  ScalarView scalar() const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

// Parses one JSON text; a later duplicate key replaces the earlier.
ReadResult<Value> parse_value(std::string_view text);

// Compact text, keys in the object's (byte) order.
void append_compact(std::string& out, const Value& value);
void write_compact(TextWriter& w, const Value& value);
std::string to_compact(const Value& value);
// Two-space indented text.
std::string to_pretty(const Value& value);

}  // namespace korvel::json

#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json/read_error.h"
#include "protocol/json/value_kind.h"

namespace korvel::json {

class Value;
class TextWriter;
struct Member;
namespace detail {
class TreeBuilder;
}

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
  friend class detail::TreeBuilder;
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

// A parsed JSON value: numbers keep their kind (unsigned, signed, float), objects sort keys.
// Held as a kind and a union rather than a std::variant: trees of values are built, walked and
// freed on every command, and a plain switch on the kind is what each of those steps costs.
class Value {
 public:
  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.boolean = b; }
  Value(std::uint64_t n) noexcept : kind_(Kind::U64) { u_.u64 = n; }
  Value(std::int64_t n) noexcept {
    if (n >= 0) {
      kind_ = Kind::U64;
      u_.u64 = static_cast<std::uint64_t>(n);
    } else {
      kind_ = Kind::I64;
      u_.i64 = n;
    }
  }
  Value(int n) noexcept : Value(static_cast<std::int64_t>(n)) {}
  Value(double x) noexcept : kind_(Kind::F64) { u_.f64 = x; }
  Value(std::string s) : kind_(Kind::String) { new (&u_.str) std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::String) { new (&u_.str) std::string(s); }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a) : kind_(Kind::Array) { new (&u_.array) Array(std::move(a)); }
  Value(Object o) : kind_(Kind::Object) { new (&u_.object) Object(std::move(o)); }

  Value(const Value& other);
  Value(Value&& other) noexcept { take(std::move(other)); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroy(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  // Each accessor requires its kind, as std::get would.
  bool as_bool() const { return checked(Kind::Bool).u_.boolean; }
  std::uint64_t as_u64() const { return checked(Kind::U64).u_.u64; }
  std::int64_t as_i64() const { return checked(Kind::I64).u_.i64; }
  double as_f64() const { return checked(Kind::F64).u_.f64; }
  const std::string& as_string() const { return checked(Kind::String).u_.str; }
  const Array& as_array() const { return checked(Kind::Array).u_.array; }
  Array& as_array() { return const_cast<Value&>(checked(Kind::Array)).u_.array; }
  const Object& as_object() const { return checked(Kind::Object).u_.object; }
  Object& as_object() { return const_cast<Value&>(checked(Kind::Object)).u_.object; }

  ScalarView scalar() const;

  bool operator==(const Value& other) const;

 private:
  friend class detail::TreeBuilder;

  union Storage {
    Storage() noexcept {}
    ~Storage() {}
    bool boolean;
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
    std::string str;
    Array array;
    Object object;
  };

  const Value& checked(Kind kind) const {
    if (kind_ != kind) wrong_kind();
    return *this;
  }
  [[noreturn]] static void wrong_kind();
  // The number or boolean of `other`, which has this value's kind.
  void copy_scalar(const Value& other) noexcept;
  // Moves `other`'s content into this value, which holds nothing.
  void take(Value&& other) noexcept;
  void destroy() noexcept;

  Kind kind_ = Kind::Null;
  // Only meaningful for a float; set wherever a float is stored.
  bool whole_beyond_u64_ = false;
  Storage u_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

inline void Value::take(Value&& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::String:
      new (&u_.str) std::string(std::move(other.u_.str));
      return;
    case Kind::Array:
      new (&u_.array) Array(std::move(other.u_.array));
      return;
    case Kind::Object:
      new (&u_.object) Object(std::move(other.u_.object));
      return;
    default:
      copy_scalar(other);
      return;
  }
}

inline void Value::copy_scalar(const Value& other) noexcept {
  switch (other.kind_) {
    case Kind::Bool:
      u_.boolean = other.u_.boolean;
      return;
    case Kind::U64:
      u_.u64 = other.u_.u64;
      return;
    case Kind::I64:
      u_.i64 = other.u_.i64;
      return;
    case Kind::F64:
      u_.f64 = other.u_.f64;
      whole_beyond_u64_ = other.whole_beyond_u64_;
      return;
    default:
      return;
  }
}

inline void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      u_.str.~basic_string();
      return;
    case Kind::Array:
      u_.array.~Array();
      return;
    case Kind::Object:
      u_.object.~Object();
      return;
    default:
      return;
  }
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // Moved out first: `other` may be held inside this value.
  Value moved(std::move(other));
  destroy();
  take(std::move(moved));
  return *this;
}

// Parses one JSON text; a later duplicate key replaces the earlier.
ReadResult<Value> parse_value(std::string_view text);

// Compact text, keys in the object's (byte) order.
void append_compact(std::string& out, const Value& value);
void write_compact(TextWriter& w, const Value& value);
std::string to_compact(const Value& value);
// Two-space indented text.
std::string to_pretty(const Value& value);

}  // namespace korvel::json

#include "protocol/json/value.h"

#include <algorithm>

#include "protocol/json/detail/text_parser.h"
#include "protocol/json/text_writer.h"

namespace korvel::json {

Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

namespace {
bool key_less(const Member& m, std::string_view key) {
  return std::string_view(m.key) < key;
}
}  // namespace

void Object::insert(std::string key, Value value) {
  // Writers insert keys in byte order: each then goes at the end.
  if (members_.empty() || members_.back().key < key) {
    members_.push_back(Member{std::move(key), std::move(value)});
    return;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members_.insert(it, Member{std::move(key), std::move(value)});
  }
}

void Object::reserve(std::size_t count) { members_.reserve(count); }

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

std::size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }

Object Object::from_sorted(std::vector<Member> members) {
  Object o;
  o.members_ = std::move(members);
  return o;
}

bool Object::operator==(const Object& other) const {
  return members_ == other.members_;
}

ScalarView Value::scalar() const {
  switch (kind()) {
    case Kind::Null:
      return ScalarView::null();
    case Kind::Bool:
      return ScalarView::of_bool(as_bool());
    case Kind::U64:
      return ScalarView::of_u64(as_u64());
    case Kind::I64:
      return ScalarView::of_i64(as_i64());
    case Kind::F64:
      return ScalarView::of_f64(as_f64());
    case Kind::String:
      return ScalarView::of_string(as_string());
    default:
      return ScalarView::of_kind(kind());
  }
}

namespace {

// Builds the tree bottom-up: values are pushed on a stack, and a container takes its children
// off the top when it closes.
class TreeSink {
 public:
  std::string& scratch() { return scratch_; }
  void on_null() { stack_.emplace_back(); }
  void on_bool(bool b) { stack_.emplace_back(b); }
  void on_u64(std::uint64_t n) { stack_.emplace_back(n); }
  void on_i64(std::int64_t n) { stack_.emplace_back(n); }
  void on_f64(double x) { stack_.emplace_back(x); }
  void on_string(std::string_view s, bool) { stack_.emplace_back(std::string(s)); }
  void on_key(std::string_view s, bool) { keys_.emplace_back(s); }
  void begin_array() {}
  void begin_object() {}
  void end_array(std::uint32_t count) {
    Array a;
    a.reserve(count);
    auto first = stack_.end() - count;
    std::move(first, stack_.end(), std::back_inserter(a));
    stack_.erase(first, stack_.end());
    stack_.emplace_back(std::move(a));
  }
  void end_object(std::uint32_t count) {
    std::vector<Member> members;
    members.reserve(count);
    auto values = stack_.end() - count;
    auto keys = keys_.end() - count;
    for (std::uint32_t i = 0; i < count; ++i) {
      members.push_back(Member{std::move(keys[i]), std::move(values[i])});
    }
    stack_.erase(values, stack_.end());
    keys_.erase(keys, keys_.end());
    // Stable sort keeps text order among equal keys, so the last of each run is the later one.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<Member> unique;
    unique.reserve(members.size());
    for (auto& m : members) {
      if (!unique.empty() && unique.back().key == m.key) {
        unique.back().value = std::move(m.value);
      } else {
        unique.push_back(std::move(m));
      }
    }
    stack_.emplace_back(Object::from_sorted(std::move(unique)));
  }

  Value take() { return std::move(stack_.back()); }

 private:
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::string scratch_;
};

void append_pretty(std::string& out, const Value& v, int indent) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.kind()) {
    case Kind::Array: {
      const Array& a = v.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i != 0) out += ',';
        newline(indent + 1);
        append_pretty(out, a[i], indent + 1);
      }
      newline(indent);
      out += ']';
      return;
    }
    case Kind::Object: {
      const Object& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const Member& m : o.members()) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        append_string(out, m.key);
        out += ": ";
        append_pretty(out, m.value, indent + 1);
      }
      newline(indent);
      out += '}';
      return;
    }
    default:
      append_compact(out, v);
  }
}

}  // namespace

ReadResult<Value> parse_value(std::string_view text) {
  detail::TextCursor cur(text);
  TreeSink sink;
  if (!cur.parse_value(sink, 0) || !cur.finish()) return cur.error();
  return sink.take();
}

void append_compact(std::string& out, const Value& v) {
  TextWriter w(out);
  switch (v.kind()) {
    case Kind::Null:
      w.null();
      return;
    case Kind::Bool:
      w.boolean(v.as_bool());
      return;
    case Kind::U64:
      w.u64(v.as_u64());
      return;
    case Kind::I64:
      w.i64(v.as_i64());
      return;
    case Kind::F64:
      w.f64(v.as_f64());
      return;
    case Kind::String:
      w.string(v.as_string());
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const Member& m : v.as_object().members()) {
        if (!first) out += ',';
        first = false;
        append_string(out, m.key);
        out += ':';
        append_compact(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

std::string to_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

}  // namespace korvel::json

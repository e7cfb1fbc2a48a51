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

void Object::reserve(std::size_t count) {
  members_.reserve(count);
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

std::size_t Object::size() const {
  return members_.size();
}
bool Object::empty() const {
  return members_.empty();
}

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

// The positions of `keys` in byte order of the keys, text order kept among equal keys. Objects
// are small as a rule: an insertion sort of positions orders them without moving a member or
// allocating the buffer that a stable sort takes on every call.
void order_keys(const std::string* keys, std::vector<std::uint32_t>& order) {
  constexpr std::size_t kSmall = 32;
  const auto less = [keys](std::uint32_t a, std::uint32_t b) {
    return std::string_view(keys[a]) < std::string_view(keys[b]);
  };
  if (order.size() > kSmall) {
    std::stable_sort(order.begin(), order.end(), less);
    return;
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::uint32_t k = order[i];
    std::size_t hole = i;
    for (; hole > 0 && less(k, order[hole - 1]); --hole) order[hole] = order[hole - 1];
    order[hole] = k;
  }
}

// Builds the tree bottom-up: values are pushed on a stack, and a container takes its children
// off the top when it closes.
class TreeSink {
 public:
  // Room for the values and keys of a typical argument, so that the stacks seldom grow.
  TreeSink() {
    stack_.reserve(64);
    keys_.reserve(32);
    order_.reserve(32);
  }
  std::string& scratch() { return scratch_; }
  void on_null() { stack_.emplace_back(); }
  void on_bool(bool b) { stack_.emplace_back(b); }
  void on_u64(std::uint64_t n) { stack_.emplace_back(n); }
  void on_i64(std::int64_t n) { stack_.emplace_back(n); }
  void on_f64(double x) { stack_.emplace_back(x); }
  void on_string(std::string_view s, bool) { stack_.emplace_back(s); }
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
    auto values = stack_.end() - count;
    auto keys = keys_.end() - count;
    order_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) order_[i] = i;
    order_keys(&*keys, order_);
    std::vector<Member> members;
    members.reserve(count);
    for (const std::uint32_t i : order_) {
      // Of equal keys the later in the text comes later here, and wins.
      if (!members.empty() && members.back().key == keys[i]) {
        members.back().value = std::move(values[i]);
      } else {
        // Filled in place: clang 14 has no parenthesised aggregate initialisation.
        Member& m = members.emplace_back();
        m.key = std::move(keys[i]);
        m.value = std::move(values[i]);
      }
    }
    stack_.erase(values, stack_.end());
    keys_.erase(keys, keys_.end());
    stack_.emplace_back(Object::from_sorted(std::move(members)));
  }

  Value take() { return std::move(stack_.back()); }

 private:
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::vector<std::uint32_t> order_;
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

void write_compact(TextWriter& w, const Value& v) {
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
      const std::size_t opened = w.open();
      for (const Value& e : v.as_array()) {
        w.raw(',');
        write_compact(w, e);
      }
      w.close(opened, '[', ']');
      return;
    }
    case Kind::Object: {
      const std::size_t opened = w.open();
      for (const Member& m : v.as_object().members()) {
        w.raw(',');
        w.string(m.key);
        w.raw(':');
        write_compact(w, m.value);
      }
      w.close(opened, '{', '}');
      return;
    }
  }
}

void append_compact(std::string& out, const Value& v) {
  TextWriter w(out);
  write_compact(w, v);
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

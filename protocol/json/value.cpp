#include "protocol/json/value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <variant>

#include "core/result/result_try.h"
#include "protocol/json/buffered.h"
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

Value::Value(const Value& other) : kind_(other.kind_) {
  switch (kind_) {
    case Kind::String:
      new (&u_.str) std::string(other.u_.str);
      return;
    case Kind::Array:
      new (&u_.array) Array(other.u_.array);
      return;
    case Kind::Object:
      new (&u_.object) Object(other.u_.object);
      return;
    default:
      copy_scalar(other);
      return;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::wrong_kind() {
  throw std::bad_variant_access();
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return u_.boolean == other.u_.boolean;
    case Kind::U64:
      return u_.u64 == other.u_.u64;
    case Kind::I64:
      return u_.i64 == other.u_.i64;
    case Kind::F64:
      return u_.f64 == other.u_.f64;
    case Kind::String:
      return u_.str == other.u_.str;
    case Kind::Array:
      return u_.array == other.u_.array;
    case Kind::Object:
      return u_.object == other.u_.object;
  }
  return false;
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
      return whole_beyond_u64_ ? ScalarView::of_whole_beyond_u64(u_.f64)
                               : ScalarView::of_f64(u_.f64);
    case Kind::String:
      return ScalarView::of_string(as_string());
    default:
      return ScalarView::of_kind(kind());
  }
}

namespace detail {

// Builds the sorted tree from the tape of a first pass over the text. Every count is known by
// then, so each container is allocated once at its size and each key and value is constructed
// in its final place; of equal keys only the later value is built at all.
class TreeBuilder {
 public:
  // `text` is the text the tape was read from, which its plain strings view.
  TreeBuilder(const BufferedDoc& doc, std::string_view text)
      : doc_(doc),
        text_first_(reinterpret_cast<std::uintptr_t>(text.data())),
        text_last_(text_first_ + text.size()) {
    // Room for every key of the text, whose nested objects take their turns in it; a typical
    // argument's keys fit on the stack.
    const std::size_t keys = doc.node_count() / 2;
    if (keys > inline_.size()) {
      heap_.resize(keys);
      entries_ = heap_.data();
    }
  }

  // Builds the value at `index` into `out`, which holds nothing yet.
  void build(std::uint32_t index, Value& out) {
    const BufferedDoc::Node& n = doc_.node(index);
    switch (n.kind) {
      case Kind::Null:
        return;
      case Kind::String:
        new (&out.u_.str) std::string(doc_.string_at(n));
        out.kind_ = Kind::String;
        return;
      case Kind::Array:
        new (&out.u_.array) Array();
        out.kind_ = Kind::Array;
        build_array(index, n, out.u_.array);
        return;
      case Kind::Object:
        new (&out.u_.object) Object();
        out.kind_ = Kind::Object;
        build_object(index, n, out.u_.object);
        return;
      case Kind::Bool:
        out.u_.boolean = n.data != 0;
        break;
      case Kind::U64:
        out.u_.u64 = n.data;
        break;
      case Kind::I64:
        out.u_.i64 = static_cast<std::int64_t>(n.data);
        break;
      case Kind::F64:
        out.u_.f64 = std::bit_cast<double>(n.data);
        out.whole_beyond_u64_ = n.owned;
        break;
    }
    out.kind_ = n.kind;
  }

 private:
  // An entry of an object being built: its key's first bytes as a number that orders like
  // them, its key, and where its value is on the tape. Left uninitialised where it is made.
  struct Entry {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t size;
    std::uint32_t value;
    std::string_view key_text() const { return {key, size}; }
  };

  std::uint32_t next(std::uint32_t index) const {
    const BufferedDoc::Node& n = doc_.node(index);
    return n.kind == Kind::Array || n.kind == Kind::Object ? static_cast<std::uint32_t>(n.data)
                                                           : index + 1;
  }

  void build_array(std::uint32_t index, const BufferedDoc::Node& n, Array& out) {
    out.resize(n.count);
    std::uint32_t child = index + 1;
    for (Value& element : out) {
      build(child, element);
      child = next(child);
    }
  }

  void build_object(std::uint32_t index, const BufferedDoc::Node& n, Object& out) {
    // The entries of nested objects go above this object's in the one scratch vector, and
    // are gone again before this object's are used.
    const std::size_t base = size_;
    std::uint32_t child = index + 1;
    for (std::uint32_t k = 0; k < n.count; ++k) {
      const std::string_view key = doc_.string_at(doc_.node(child));
      entries_[size_++] =
          Entry{prefix_of(key), key.data(), static_cast<std::uint32_t>(key.size()), child + 1};
      child = next(child + 1);
    }
    const std::size_t end = size_;
    order(entries_ + base, entries_ + end);
    std::vector<Member>& members = out.members_;
    members.reserve(end - base);
    for (std::size_t k = base; k < end; ++k) {
      // Of equal keys the later in the text comes later here, and wins.
      if (k + 1 < end && entries_[k + 1].prefix == entries_[k].prefix &&
          entries_[k + 1].key_text() == entries_[k].key_text()) {
        continue;
      }
      Member& m = members.emplace_back();
      m.key.assign(entries_[k].key, entries_[k].size);
      build(entries_[k].value, m.value);
    }
    size_ = base;
  }

  // Up to eight leading bytes, big-endian and padded with zeros. Where two prefixes differ
  // they order their keys as the keys' bytes do: a key that ends within them is a prefix of
  // the other key there, so it comes first either way.
  std::uint64_t prefix_of(std::string_view key) const {
    const auto at = reinterpret_cast<std::uintptr_t>(key.data());
    std::uint64_t p = 0;
    if (key.size() >= 8 || (at >= text_first_ && at <= text_last_ && text_last_ - at >= 8)) {
      // Eight bytes at once, where that many are there to read.
      std::memcpy(&p, key.data(), 8);
      if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
      if (key.size() < 8) p = key.empty() ? 0 : p & ~std::uint64_t{0} << (8 * (8 - key.size()));
      return p;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
      p |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
    }
    return p;
  }

  static bool less(const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.key_text() < b.key_text();
  }

  // Sorts the entries by key, text order kept among equal keys. Objects are small as a rule:
  // an insertion sort orders them without the buffer that a stable sort allocates on every
  // call.
  static void order(Entry* first, Entry* last) {
    constexpr std::ptrdiff_t kSmall = 32;
    if (last - first > kSmall) {
      std::stable_sort(first, last, less);
      return;
    }
    for (Entry* it = first + (first == last ? 0 : 1); it < last; ++it) {
      const Entry e = *it;
      Entry* hole = it;
      for (; hole > first && less(e, *(hole - 1)); --hole) *hole = *(hole - 1);
      *hole = e;
    }
  }

  const BufferedDoc& doc_;
  std::uintptr_t text_first_;
  std::uintptr_t text_last_;
  std::array<Entry, 64> inline_;
  std::vector<Entry> heap_;
  Entry* entries_ = inline_.data();
  std::size_t size_ = 0;
};

}  // namespace detail

namespace {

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
  BufferedDoc doc;
  // Room for the nodes of a typical text, which takes about a dozen bytes for each key and
  // value; kept small enough for the allocator's quick path. A denser or a very large text
  // grows the tape as it goes.
  constexpr std::size_t kMaxReserve = std::size_t{1} << 16;
  doc.nodes().reserve(std::min(text.size() / 8 + 4, kMaxReserve));
  KORVEL_TRY(buffer_json_text(text, doc));
  Value out;
  detail::TreeBuilder builder(doc, text);
  builder.build(0, out);
  return out;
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
  TextWriter w;
  write_compact(w, value);
  return w.take();
}

std::string to_pretty(const Value& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

}  // namespace korvel::json

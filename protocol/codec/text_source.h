#pragma once

// A third road for the typed readers: straight from the message text, without buffering.
//
// It exists for speed only. It reads the common shape of node messages (the tag first in every
// internally tagged object, records as objects) and gives up on anything else: another shape,
// any error, anything odd. Its caller then reads the message again on the buffered road, which
// alone decides errors and their texts. A value it does produce is the one the buffered road
// would produce, because both run the same typed readers.
//
// Everything a record read passes through for each entry is inline here: the value's kind, its
// string, the key and the separators. The rarer paths (numbers, escapes, skipping a value
// nobody reads) live in text_source.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/codec/source.h"
#include "protocol/json/detail/text_parser.h"

namespace korvel::codec {

// Compares a key with a short name byte by byte, which beats a call to memcmp for the few
// bytes of a tag name.
KORVEL_ALWAYS_INLINE bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The text being read and whether the streaming road has given up.
struct TextStream {
  explicit TextStream(std::string_view text) : cur(text) {}
  json::detail::TextCursor cur;
  int depth = 0;  // containers open around the current position
  bool gave_up = false;
  // The unescaped text of a string value that had escapes. One is enough: a reader is done
  // with a string before the next value is read.
  std::string scratch;

  bool give_up() {
    gave_up = true;
    return false;
  }
};

// One value of the text, read at most once.
struct TextValue {
  explicit TextValue(TextStream* s) : st(s) {}
  TextStream* st;
  bool touched = false;      // its kind is known
  bool consumed = false;     // the stream is past it
  bool started = false;      // an object whose first entries were taken already
  json::Kind kind = json::Kind::Null;
  std::string_view tag_key;  // the tag taken first from a started object
  std::string_view str;      // a string's text
  union {
    bool boolean;
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
  } num{};
};

struct TextSrc {
  static constexpr bool kValueRoad = false;
  static constexpr bool kStreaming = true;
  TextValue* v;

  KORVEL_ALWAYS_INLINE json::Kind kind() const {
    touch();
    return v->kind;
  }
  // Meaningful only for the kind the value has.
  std::string_view str() const { return v->str; }
  bool boolean() const { return v->num.boolean; }
  std::uint64_t u64() const { return v->num.u64; }

  json::ScalarView scalar() const;
  // Not known ahead on this road; the readers that need it give up instead.
  std::size_t size() const { return 0; }

  template <class F>
  bool for_each_entry(F&& f) const;
  // for_each_entry for a record, guessing each key: `patterns[next]` is the key expected next
  // (`next` is f's to set), and f(key, hit, value) learns whether the key was that one.
  template <class F>
  bool for_each_field(const KeyPattern* patterns, const int& next, F&& f) const;
  template <class F>
  bool for_each_element(std::size_t skip, F&& f) const;
  json::Value to_value() const;

  // Opens an object and takes its first entry, which must be `key`; `f` reads its value.
  template <class F>
  bool take_leading_entry(std::string_view key, F&& f) const;
  // Moves the stream past this value, whatever was read of it.
  bool finish() const {
    if (v->consumed) return !v->st->gave_up;
    return finish_rest();
  }

 private:
  KORVEL_ALWAYS_INLINE void touch() const {
    if (!v->touched) touch_first();
  }
  KORVEL_ALWAYS_INLINE void touch_first() const;
  // The scalars other than plain strings.
  void touch_rest(char first) const;
  bool finish_rest() const;
  bool open(char bracket) const;
  KORVEL_ALWAYS_INLINE bool next_key(bool& first, std::string_view& key,
                                      const KeyPattern* guess = nullptr,
                                      bool* hit = nullptr) const;
  // Takes the closing bracket the cursor is at.
  bool close() const {
    v->st->cur.bump();
    --v->st->depth;
    v->consumed = true;
    return true;
  }
};

inline json::ScalarView TextSrc::scalar() const {
  touch();
  switch (v->kind) {
    case json::Kind::Null:
      return json::ScalarView::null();
    case json::Kind::Bool:
      return json::ScalarView::of_bool(v->num.boolean);
    case json::Kind::U64:
      return json::ScalarView::of_u64(v->num.u64);
    case json::Kind::I64:
      return json::ScalarView::of_i64(v->num.i64);
    case json::Kind::F64:
      return json::ScalarView::of_f64(v->num.f64);
    case json::Kind::String:
      return json::ScalarView::of_string(v->str);
    default:
      return json::ScalarView::of_kind(v->kind);
  }
}

KORVEL_ALWAYS_INLINE void TextSrc::touch_first() const {
  v->touched = true;
  auto& cur = v->st->cur;
  if (v->st->gave_up || !cur.skip_ws()) {
    v->st->give_up();
    v->consumed = true;
    return;
  }
  const char c = cur.peek();
  switch (c) {
    case '"':
      cur.bump();
      v->kind = json::Kind::String;
      v->consumed = true;
      if (cur.parse_plain_string(v->str)) return;
      break;
    case '{':
      v->kind = json::Kind::Object;
      return;
    case '[':
      v->kind = json::Kind::Array;
      return;
    case 'n':
      if (!cur.take_literal("null")) break;
      v->kind = json::Kind::Null;
      v->consumed = true;
      return;
    case 't':
    case 'f':
      if (!(c == 't' ? cur.take_literal("true") : cur.take_literal("false"))) break;
      v->kind = json::Kind::Bool;
      v->num.boolean = c == 't';
      v->consumed = true;
      return;
    default:
      if (c < '0' || c > '9' || !cur.parse_plain_uint(v->num.u64)) break;
      v->kind = json::Kind::U64;
      v->consumed = true;
      return;
  }
  touch_rest(c);
}

inline bool TextSrc::open(char bracket) const {
  auto& cur = v->st->cur;
  if (v->st->depth + 1 >= json::detail::kMaxDepth || cur.peek() != bracket) {
    return v->st->give_up();
  }
  cur.bump();
  ++v->st->depth;
  return true;
}

// Takes the separator before an entry and its key up to the colon; at the closing bracket
// (key left empty, the value consumed) it takes that instead. Keys with escapes are left to
// the buffered road.
KORVEL_ALWAYS_INLINE bool TextSrc::next_key(bool& first, std::string_view& key,
                                            const KeyPattern* guess, bool* hit) const {
  auto& cur = v->st->cur;
  if (!cur.skip_ws()) return v->st->give_up();
  char c = cur.peek();
  if (c == '}') {
    key = {};
    return close();
  }
  if (!first) {
    if (c != ',') return v->st->give_up();
    cur.bump();
    if (!cur.skip_ws()) return v->st->give_up();
    c = cur.peek();
  }
  first = false;
  if (c != '"') return v->st->give_up();
  if (guess != nullptr && guess->mask != 0 &&
      cur.take_exact(guess->bytes, guess->mask, guess->length + std::size_t{2})) {
    key = std::string_view(cur.text().data() + cur.index() - guess->length - 1, guess->length);
    *hit = true;
  } else if (cur.bump(), !cur.parse_plain_string(key)) {
    bool escaped = false;
    if (!cur.parse_string(key, escaped, v->st->scratch) || escaped) return v->st->give_up();
  }
  // The colon: skip_ws is inline and cheap when nothing is to be skipped.
  if (!cur.skip_ws() || cur.peek() != ':') return v->st->give_up();
  cur.bump();
  // A second tag in a tagged object is an error the buffered road words.
  if (!v->tag_key.empty() && same_name(key, v->tag_key)) return v->st->give_up();
  return true;
}

template <class F>
bool TextSrc::for_each_entry(F&& f) const {
  if (kind() != json::Kind::Object) return v->st->give_up();
  bool first = !v->started;
  if (!v->started && !open('{')) return false;
  v->started = true;
  for (;;) {
    std::string_view key;
    if (!next_key(first, key)) return false;
    if (v->consumed) return true;
    TextValue child(v->st);
    if (!f(key, TextSrc{&child})) return false;
    if (v->st->gave_up || !TextSrc{&child}.finish()) return v->st->give_up();
  }
}

template <class F>
bool TextSrc::for_each_field(const KeyPattern* patterns, const int& next, F&& f) const {
  if (kind() != json::Kind::Object) return v->st->give_up();
  bool first = !v->started;
  if (!v->started && !open('{')) return false;
  v->started = true;
  for (;;) {
    std::string_view key;
    bool hit = false;
    if (!next_key(first, key, &patterns[next], &hit)) return false;
    if (v->consumed) return true;
    TextValue child(v->st);
    if (!f(key, hit, TextSrc{&child})) return false;
    if (v->st->gave_up || !TextSrc{&child}.finish()) return v->st->give_up();
  }
}

template <class F>
bool TextSrc::for_each_element(std::size_t skip, F&& f) const {
  if (kind() != json::Kind::Array || skip != 0) return v->st->give_up();
  if (!open('[')) return false;
  auto& cur = v->st->cur;
  for (bool first = true;; first = false) {
    if (!cur.skip_ws()) return v->st->give_up();
    if (cur.peek() == ']') return close();
    if (!first) {
      if (cur.peek() != ',') return v->st->give_up();
      cur.bump();
    }
    TextValue child(v->st);
    if (!f(TextSrc{&child})) return false;
    if (v->st->gave_up || !TextSrc{&child}.finish()) return v->st->give_up();
  }
}

template <class F>
bool TextSrc::take_leading_entry(std::string_view key, F&& f) const {
  if (kind() != json::Kind::Object || v->started) return v->st->give_up();
  if (!open('{')) return false;
  v->started = true;
  bool first = true;
  std::string_view found;
  if (!next_key(first, found)) return false;
  if (v->consumed || !same_name(found, key)) return v->st->give_up();
  TextValue child(v->st);
  if (!f(TextSrc{&child}) || v->st->gave_up || !TextSrc{&child}.finish()) {
    return v->st->give_up();
  }
  v->tag_key = key;
  return true;
}

}  // namespace korvel::codec

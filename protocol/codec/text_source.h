#pragma once

// A third road for the typed readers: straight from the message text, without buffering.
//
// It exists for speed only. It reads the common shape of node messages (the tag first in every
// internally tagged object, records as objects) and gives up on anything else: another shape,
// any error, anything odd. Its caller then reads the message again on the buffered road, which
// alone decides errors and their texts. A value it does produce is the one the buffered road
// would produce, because both run the same typed readers.

#include <string>
#include <string_view>

#include "protocol/codec/source.h"
#include "protocol/json/detail/text_parser.h"

namespace korvel::codec {

// The text being read and whether the streaming road has given up.
struct TextStream {
  explicit TextStream(std::string_view text) : cur(text) {}
  json::detail::TextCursor cur;
  int depth = 0;  // containers open around the current position
  bool gave_up = false;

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
  std::string_view tag_key;  // the tag taken first from a started object
  json::ScalarView scalar;
  std::string scratch;  // an unescaped string
};

struct TextSrc {
  static constexpr bool kValueRoad = false;
  static constexpr bool kStreaming = true;
  TextValue* v;

  json::Kind kind() const {
    touch();
    return v->scalar.kind;
  }
  json::ScalarView scalar() const {
    touch();
    return v->scalar;
  }
  // Not known ahead on this road; the readers that need it give up instead.
  std::size_t size() const { return 0; }

  template <class F>
  bool for_each_entry(F&& f) const;
  template <class F>
  bool for_each_element(std::size_t skip, F&& f) const;
  json::Value to_value() const;

  // Opens an object and takes its first entry, which must be `key`; `f` reads its value.
  template <class F>
  bool take_leading_entry(std::string_view key, F&& f) const;
  // Moves the stream past this value, whatever was read of it.
  bool finish() const;

 private:
  void touch() const;
  bool open(char bracket) const;
  bool next_key(bool& first, char close, std::string_view& key, std::string& key_scratch,
                bool& at_end) const;
};

template <class F>
bool TextSrc::for_each_entry(F&& f) const {
  if (kind() != json::Kind::Object) return v->st->give_up();
  bool first = !v->started;
  if (!v->started && !open('{')) return false;
  v->started = true;
  std::string key_scratch;
  for (;;) {
    std::string_view key;
    bool at_end = false;
    if (!next_key(first, '}', key, key_scratch, at_end)) return false;
    if (at_end) return true;
    TextValue child(v->st);
    if (!f(key, TextSrc{&child})) return false;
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
    if (cur.peek() == ']') {
      cur.bump();
      --v->st->depth;
      v->consumed = true;
      return true;
    }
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
  std::string key_scratch;
  std::string_view found;
  bool at_end = false;
  if (!next_key(first, '}', found, key_scratch, at_end)) return false;
  if (at_end || found != key) return v->st->give_up();
  TextValue child(v->st);
  if (!f(TextSrc{&child}) || v->st->gave_up || !TextSrc{&child}.finish()) {
    return v->st->give_up();
  }
  v->tag_key = key;
  return true;
}

}  // namespace korvel::codec

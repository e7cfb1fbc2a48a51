#include "protocol/codec/text_source.h"

#include "protocol/json/value.h"

namespace korvel::codec {
namespace {

// Takes a scalar the cursor reads.
struct ScalarSink {
  json::ScalarView* out;
  std::string* scratch_;
  std::string& scratch() { return *scratch_; }
  void on_null() { *out = json::ScalarView::null(); }
  void on_bool(bool b) { *out = json::ScalarView::of_bool(b); }
  void on_u64(std::uint64_t n) { *out = json::ScalarView::of_u64(n); }
  void on_i64(std::int64_t n) { *out = json::ScalarView::of_i64(n); }
  void on_f64(double x) { *out = json::ScalarView::of_f64(x); }
};

// Checks the syntax of a value that nobody reads.
struct SkipSink {
  std::string scratch_;
  std::string& scratch() { return scratch_; }
  void on_null() {}
  void on_bool(bool) {}
  void on_u64(std::uint64_t) {}
  void on_i64(std::int64_t) {}
  void on_f64(double) {}
  void on_string(std::string_view, bool) {}
  void on_key(std::string_view, bool) {}
  void begin_array() {}
  void begin_object() {}
  void end_array(std::uint32_t) {}
  void end_object(std::uint32_t) {}
};

}  // namespace

void TextSrc::touch() const {
  if (v->touched) return;
  v->touched = true;
  auto& cur = v->st->cur;
  if (v->st->gave_up || !cur.skip_ws()) {
    v->st->give_up();
    v->consumed = true;
    return;
  }
  const char c = cur.peek();
  switch (c) {
    case '{':
      v->scalar = json::ScalarView::of_kind(json::Kind::Object);
      return;
    case '[':
      v->scalar = json::ScalarView::of_kind(json::Kind::Array);
      return;
    case '"': {
      cur.bump();
      std::string_view s;
      bool escaped = false;
      if (!cur.parse_string(s, escaped, v->scratch)) v->st->give_up();
      v->scalar = json::ScalarView::of_string(s);
      break;
    }
    case 'n':
    case 't':
    case 'f':
      cur.bump();
      if (!cur.parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) v->st->give_up();
      v->scalar = c == 'n' ? json::ScalarView::null() : json::ScalarView::of_bool(c == 't');
      break;
    default: {
      ScalarSink sink{&v->scalar, &v->scratch};
      const bool negative = c == '-';
      if (negative) cur.bump();
      if ((!negative && (c < '0' || c > '9')) || !cur.parse_number(sink, negative)) {
        v->st->give_up();
      }
    }
  }
  v->consumed = true;
}

bool TextSrc::open(char bracket) const {
  auto& cur = v->st->cur;
  if (v->st->depth + 1 >= json::detail::kMaxDepth || cur.peek() != bracket) {
    return v->st->give_up();
  }
  cur.bump();
  ++v->st->depth;
  return true;
}

bool TextSrc::next_key(bool& first, char close, std::string_view& key, std::string& key_scratch,
                       bool& at_end) const {
  auto& cur = v->st->cur;
  if (!cur.skip_ws()) return v->st->give_up();
  if (cur.peek() == close) {
    cur.bump();
    --v->st->depth;
    v->consumed = true;
    at_end = true;
    return true;
  }
  if (!first) {
    if (cur.peek() != ',') return v->st->give_up();
    cur.bump();
    if (!cur.skip_ws()) return v->st->give_up();
  }
  first = false;
  if (cur.peek() != '"') return v->st->give_up();
  cur.bump();
  bool escaped = false;
  if (!cur.parse_string(key, escaped, key_scratch) || !cur.parse_colon()) return v->st->give_up();
  // A second tag in a tagged object is an error the buffered road words.
  if (!v->tag_key.empty() && key == v->tag_key) return v->st->give_up();
  return true;
}

bool TextSrc::finish() const {
  if (v->consumed) return !v->st->gave_up;
  auto& cur = v->st->cur;
  if (!v->started) {
    SkipSink sink;
    if (!cur.parse_value(sink, v->st->depth)) return v->st->give_up();
    v->consumed = true;
    return true;
  }
  // An object whose first entries were read: skip the rest, checking for a repeated tag.
  std::string key_scratch;
  for (bool first = false;;) {
    std::string_view key;
    bool at_end = false;
    if (!next_key(first, '}', key, key_scratch, at_end)) return false;
    if (at_end) return true;
    SkipSink sink;
    if (!cur.parse_value(sink, v->st->depth)) return v->st->give_up();
  }
}

json::Value TextSrc::to_value() const {
  // Whole JSON values are rare in node messages; the buffered road builds them.
  v->st->give_up();
  return json::Value();
}

}  // namespace korvel::codec

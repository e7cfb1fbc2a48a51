#include "protocol/codec/text_source.h"

#include "protocol/json/skipped_value.h"
#include "protocol/json/value.h"

namespace korvel::codec {
namespace {

// Takes a number the cursor reads.
struct NumberSink {
  TextValue* v;
  std::string& scratch() { return v->st->scratch(); }
  void on_u64(std::uint64_t n) {
    v->kind = json::Kind::U64;
    v->num.u64 = n;
  }
  void on_i64(std::int64_t n) {
    v->kind = json::Kind::I64;
    v->num.i64 = n;
  }
  void on_f64(double x) {
    v->kind = json::Kind::F64;
    v->num.f64 = x;
  }
};

}  // namespace

bool DocumentTextSrc::refuse_at(TextStream& st, std::string_view message) {
  if (!st.stopped && !st.cur.has_error()) st.cur.fail_peek(message);
  return st.stop();
}

bool DocumentTextSrc::not_a_unit_enum(ReadCtx& c) const {
  if (kind() == json::Kind::Array) return refuse(json::detail::text::kExpectedValue);
  return c.fail(Error{std::string(json::detail::text::kExpectedValue)});
}

bool DocumentTextSrc::not_one_entry(ReadCtx& c, const DocumentTextSrc* extra) const {
  if (extra != nullptr) return extra->refuse(json::detail::text::kExpectedValue);
  return c.fail(Error{std::string(json::detail::text::kExpectedValue)});
}

// Unread values are read by the JSON text parser, which checks them as the buffered road would
// and, in a document, words its syntax errors. Those of the common forms are passed over without
// it, which accepts the same of them.
template <class Src>
bool TextSrcOn<Src>::skip_value(TextStream& st, int depth) {
  if (st.cur.skip_common_value(depth)) return true;
  json::detail::SkippedValue sink{&st.scratch()};
  return st.cur.parse_value(sink, depth);
}

template <class Src>
bool TextSrcOn<Src>::take_text(std::string_view& text) const {
  auto& cur = v->st->cur;
  if (v->started || v->st->stopped) return v->st->stop();
  // A value looked at is a scalar taken already or a container not yet entered.
  if (!v->touched) {
    if (!cur.skip_ws()) return refuse(json::detail::text::kEofValue);
    v->start = cur.index();
  }
  if (!v->consumed && !skip_value(*v->st, v->st->depth)) return v->st->stop();
  v->touched = true;
  v->consumed = true;
  text = cur.text().substr(v->start, cur.index() - v->start);
  return true;
}

template <class Src>
void TextSrcOn<Src>::touch_first() const {
  v->touched = true;
  auto& cur = v->st->cur;
  if (v->st->stopped || !cur.skip_ws()) {
    refuse(json::detail::text::kEofValue);
    v->kind = json::Kind::Null;
    v->consumed = true;
    return;
  }
  v->start = cur.index();
  const char first = cur.peek();
  if (first == '{' || first == '[') {
    v->kind = first == '{' ? json::Kind::Object : json::Kind::Array;
    return;
  }
  v->consumed = true;
  switch (first) {
    case '"': {
      cur.bump();
      v->kind = json::Kind::String;
      bool escaped = false;
      if (!cur.parse_string(v->str, escaped, v->st->scratch())) {
        v->str = {};
        v->st->stop();
      }
      return;
    }
    case 'n':
      cur.bump();
      if (!cur.parse_ident("ull")) v->st->stop();
      v->kind = json::Kind::Null;
      return;
    case 't':
    case 'f':
      cur.bump();
      if (!cur.parse_ident(first == 't' ? "rue" : "alse")) v->st->stop();
      v->kind = json::Kind::Bool;
      v->num.boolean = first == 't';
      return;
    default: {
      NumberSink sink{v};
      const bool negative = first == '-';
      if (negative) cur.bump();
      if (!negative && (first < '0' || first > '9')) {
        v->kind = json::Kind::Null;
        refuse(json::detail::text::kExpectedValue);
      } else if (!cur.parse_number(sink, negative)) {
        v->kind = json::Kind::Null;
        v->st->stop();
      }
    }
  }
}

template <class Src>
bool TextSrcOn<Src>::finish_rest() const {
  if (!v->started) {
    if (!skip_value(*v->st, v->st->depth)) return v->st->stop();
    v->consumed = true;
    return true;
  }
  // An object whose first entries were read: skip the rest, checking for a repeated tag. The
  // common forms go in one walk (an object ending here, as most do, without one); each entry
  // of any other rest is read on its own.
  const std::string_view tag = v->tag_key;
  TextStream& st = *v->st;
  char c;
  if (st.cur.next_nonspace(c) && c == '}') return close();
  if (st.cur.skip_common_entries(st.depth, tag)) {
    --st.depth;
    v->consumed = true;
    return true;
  }
  for (bool first = false;;) {
    std::string_view key;
    if (!next_key(*v->st, tag, first, key)) return false;
    if (v->consumed) return true;
    if (!skip_value(*v->st, v->st->depth)) return v->st->stop();
  }
}

// Whole JSON values are rare in node messages; the buffered road builds them.
json::Value MessageTextSrc::to_value() const {
  v->st->stop();
  return json::Value();
}

json::Value DocumentTextSrc::to_value() const {
  // A document's value is parsed twice, once to find its end where the document's nesting
  // counts and once into the tree: such values are rare and small.
  std::string_view text;
  if (!take_text(text)) return json::Value();
  auto value = json::parse_value(text);
  if (!value) {
    v->st->stop();
    return json::Value();
  }
  return std::move(*value);
}

template struct TextSrcOn<MessageTextSrc>;
template struct TextSrcOn<DocumentTextSrc>;

}  // namespace korvel::codec

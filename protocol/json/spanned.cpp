#include "protocol/json/spanned.h"

#include <algorithm>

#include "protocol/json/text_parser.h"

namespace korvel::json {

namespace {

bool between_values(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

// Builds the spanned tree as the text reader meets the values. The reader reports a value once
// it has read it, so a value's start is found from the end of whatever came before it: only
// white space, commas and colons can stand between the two.
class SpanSink {
 public:
  SpanSink(const detail::TextCursor& cursor, SpannedValue& root) : cursor_(cursor), root_(root) {}

  std::string& scratch() { return scratch_; }

  void on_null() { scalar(Kind::Null, Value()); }
  void on_bool(bool b) { scalar(Kind::Bool, Value(b)); }
  void on_u64(std::uint64_t n) { scalar(Kind::U64, Value(n)); }
  void on_i64(std::int64_t n) { scalar(Kind::I64, Value(n)); }
  void on_f64(double x) { scalar(Kind::F64, Value(x)); }
  void on_string(std::string_view s, bool /*escaped*/) {
    scalar(Kind::String, Value(std::string(s)));
  }
  void on_key(std::string_view s, bool /*escaped*/) {
    key_ = std::string(s);
    last_end_ = cursor_.index();
  }
  void begin_array() { open(Kind::Array); }
  void begin_object() { open(Kind::Object); }
  void end_array(std::uint32_t /*count*/) { close(); }
  void end_object(std::uint32_t /*count*/) { close(); }

 private:
  std::size_t start() const {
    const std::string_view text = cursor_.text();
    std::size_t i = last_end_;
    while (i < text.size() && between_values(text[i])) ++i;
    return i;
  }

  // Where the next value goes: the root, an element of the open array or a member of the open
  // object.
  SpannedValue& place() {
    if (open_.empty()) return root_;
    SpannedValue& parent = *open_.back();
    if (parent.kind == Kind::Array) return parent.elements.emplace_back();
    return parent.members.emplace_back(SpannedMember{std::move(key_), {}}).value;
  }

  void scalar(Kind kind, Value value) {
    const std::size_t begin = start();
    SpannedValue& v = place();
    v.kind = kind;
    v.begin = begin;
    v.end = cursor_.index();
    v.scalar = std::move(value);
    last_end_ = v.end;
  }

  void open(Kind kind) {
    // The reader has taken the opening bracket.
    const std::size_t begin = cursor_.index() - 1;
    SpannedValue& v = place();
    v.kind = kind;
    v.begin = begin;
    open_.push_back(&v);
    last_end_ = cursor_.index();
  }

  void close() {
    open_.back()->end = cursor_.index();
    last_end_ = cursor_.index();
    open_.pop_back();
  }

  const detail::TextCursor& cursor_;
  SpannedValue& root_;
  // Pointers stay valid: a container's own vectors grow only while it is the innermost open one,
  // and the values of outer containers are not touched until it closes.
  std::vector<SpannedValue*> open_;
  std::string key_;
  std::string scratch_;
  std::size_t last_end_ = 0;
};

}  // namespace

const SpannedValue* SpannedValue::find(std::string_view key) const {
  for (const auto& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::size_t SpannedDoc::line_of(const SpannedValue& v) const {
  const std::string_view before = std::string_view(text_).substr(0, v.begin);
  return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

Value SpannedDoc::value_of(const SpannedValue& v) const {
  if (v.kind != Kind::Array && v.kind != Kind::Object) return v.scalar;
  // The span was read once already, so it reads again.
  auto parsed = parse_value(text_of(v));
  return parsed ? std::move(*parsed) : Value();
}

ReadResult<SpannedDoc> parse_spanned(std::string text) {
  SpannedDoc doc;
  doc.text_ = std::move(text);
  detail::TextCursor cursor(doc.text_);
  SpanSink sink(cursor, doc.root_);
  if (!cursor.parse_value(sink, 0) || !cursor.finish()) return cursor.error();
  return doc;
}

}  // namespace korvel::json

#include "protocol/json/buffered.h"

#include <array>
#include <bit>
#include <cstring>

#include "protocol/json/read_texts.h"
#include "protocol/json/tape_reader.h"
#include "protocol/json/text_parser.h"

namespace korvel::json {

using detail::TextCursor;
using Node = BufferedDoc::Node;

void BufferedDoc::clear() {
  nodes_.clear();
  owned_.clear();
  text_ = {};
}

namespace {

// Appends nodes to the tape as the text reader meets them.
class TapeSink {
 public:
  explicit TapeSink(BufferedDoc& doc, std::string_view text)
      : nodes_(doc.nodes()), owned_(doc.owned()), scratch_(doc.scratch()), base_(text.data()) {}

  std::string& scratch() { return scratch_; }
  // Whether the text had more values than the tape takes; the tape is then incomplete.
  bool overflowed() const { return overflowed_; }

  void on_null() { push({Kind::Null, false, 0, 0}); }
  void on_bool(bool b) { push({Kind::Bool, false, 0, b ? 1u : 0u}); }
  void on_u64(std::uint64_t n) { push({Kind::U64, false, 0, n}); }
  void on_i64(std::int64_t n) { push({Kind::I64, false, 0, static_cast<std::uint64_t>(n)}); }
  void on_f64(double x) { push({Kind::F64, false, 0, std::bit_cast<std::uint64_t>(x)}); }
  void on_whole_beyond_u64(double x) {
    push({Kind::F64, true, 0, std::bit_cast<std::uint64_t>(x)});
  }
  void on_string(std::string_view s, bool escaped) {
    if (full()) return;
    if (!escaped) {
      nodes_.push_back({Kind::String, false, static_cast<std::uint32_t>(s.size()),
                        static_cast<std::uint64_t>(s.data() - base_)});
    } else {
      nodes_.push_back({Kind::String, true, static_cast<std::uint32_t>(s.size()), owned_.size()});
      owned_.append(s);
    }
  }
  void on_key(std::string_view s, bool escaped) { on_string(s, escaped); }
  void begin_array() { open(Kind::Array); }
  void begin_object() { open(Kind::Object); }
  void end_array(std::uint32_t count) { close(count); }
  void end_object(std::uint32_t count) { close(count); }

  // Used by the message split, which builds the root itself.
  void open(Kind kind) {
    if (full()) {
      stack_[depth_++] = kNoNode;
      return;
    }
    stack_[depth_++] = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({kind, false, 0, 0});
  }
  void close(std::uint32_t count) {
    const std::uint32_t at = stack_[--depth_];
    if (at == kNoNode) return;
    Node& n = nodes_[at];
    n.count = count;
    n.data = nodes_.size();
  }

 private:
  static constexpr std::uint32_t kNoNode = UINT32_MAX;

  // Past the limit nothing more is kept; the reader goes on to the end of the text only to find
  // the text's own errors first.
  bool full() {
    if (nodes_.size() < BufferedDoc::kMaxNodes) return false;
    overflowed_ = true;
    return true;
  }
  void push(const Node& node) {
    if (!full()) nodes_.push_back(node);
  }

  bool overflowed_ = false;
  std::vector<Node>& nodes_;
  std::string& owned_;
  std::string& scratch_;
  const char* base_;
  std::array<std::uint32_t, detail::kMaxDepth + 1> stack_{};
  int depth_ = 0;
};

// Captures a single scalar, to describe a value that is not what a reader wanted.
struct ScalarSink {
  ScalarView value;
  std::string text;
  std::string scratch_;
  std::string& scratch() { return scratch_; }
  void on_null() { value = ScalarView::null(); }
  void on_bool(bool b) { value = ScalarView::of_bool(b); }
  void on_u64(std::uint64_t n) { value = ScalarView::of_u64(n); }
  void on_i64(std::int64_t n) { value = ScalarView::of_i64(n); }
  void on_f64(double x) { value = ScalarView::of_f64(x); }
  void on_string(std::string_view s, bool) {
    text.assign(s);
    value = ScalarView::of_string(text);
  }
};

// Reads a top-level value that is not an object or array and names it in a type error.
bool refuse_scalar(TextCursor& cur, std::string_view expecting) {
  ScalarSink sink;
  const char c = cur.peek();
  switch (c) {
    case '"': {
      cur.bump();
      std::string_view s;
      bool escaped;
      if (!cur.parse_string(s, escaped, sink.scratch_)) return false;
      sink.on_string(s, escaped);
      break;
    }
    case 'n':
    case 't':
    case 'f':
      cur.bump();
      if (!cur.parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return false;
      if (c == 'n')
        sink.on_null();
      else
        sink.on_bool(c == 't');
      break;
    case '-':
      cur.bump();
      if (!cur.parse_number(sink, true)) return false;
      break;
    default:
      if (c >= '0' && c <= '9') {
        if (!cur.parse_number(sink, false)) return false;
        break;
      }
      return cur.fail_peek(detail::text::kExpectedValue);
  }
  return cur.fail_owned(invalid_type(sink.value, expecting).message);
}

// The tag's value: a string, or a type error naming what stood there instead.
bool read_tag(TextCursor& cur, std::string& scratch, std::string_view& tag) {
  if (!cur.skip_ws()) return cur.fail_peek(detail::text::kEofValue);
  const char c = cur.peek();
  if (c == '"') {
    cur.bump();
    bool escaped;
    return cur.parse_string(tag, escaped, scratch);
  }
  static constexpr std::string_view kVariantIdentifier = "variant identifier";
  if (c == '[')
    return cur.fail_owned(
        invalid_type(ScalarView::of_kind(Kind::Array), kVariantIdentifier).message);
  if (c == '{')
    return cur.fail_owned(
        invalid_type(ScalarView::of_kind(Kind::Object), kVariantIdentifier).message);
  return refuse_scalar(cur, kVariantIdentifier);
}

// An error raised once the entries were read is positioned after the object's end, as the
// object's closing bracket is still taken before it is reported.
bool fail_after(TextCursor& cur, char close, std::string message) {
  if (cur.skip_ws() && cur.peek() == close) cur.bump();
  return cur.fail_owned(std::move(message));
}

bool split_object(TextCursor& cur, TapeSink& sink, std::string_view tag_key, TagMatcher match,
                  std::uint32_t& tag) {
  if (1 >= detail::kMaxDepth) return cur.fail_too_deep();
  cur.bump();
  sink.open(Kind::Object);
  bool have_tag = false;
  std::uint32_t count = 0;
  bool first = true;
  std::string tag_scratch;
  for (;;) {
    if (!cur.skip_ws()) return cur.fail_peek(detail::text::kEofObject);
    char c = cur.peek();
    if (c == '}') break;
    if (!first) {
      if (c != ',') return cur.fail_peek(detail::text::kExpectedObjectCommaOrEnd);
      cur.bump();
      if (!cur.skip_ws()) return cur.fail_peek(detail::text::kEofValue);
      c = cur.peek();
      if (c == '}') return cur.fail_peek(detail::text::kTrailingComma);
    }
    first = false;
    if (c != '"') return cur.fail_peek(detail::text::kKeyMustBeString);
    cur.bump();
    std::string_view key;
    bool escaped;
    if (!cur.parse_string(key, escaped, sink.scratch())) return false;
    if (key == tag_key) {
      if (have_tag) return fail_after(cur, '}', duplicate_field(tag_key).message);
      if (!cur.parse_colon()) return false;
      std::string_view tag_text;
      if (!read_tag(cur, tag_scratch, tag_text)) return false;
      tag = match(tag_text);
      have_tag = true;
      continue;
    }
    sink.on_key(key, escaped);
    if (!cur.parse_colon()) return false;
    if (!cur.parse_value(sink, 1)) return false;
    ++count;
  }
  cur.bump();
  if (!have_tag) return cur.fail_owned(missing_field(tag_key).message);
  sink.close(count);
  return true;
}

bool split_array(TextCursor& cur, TapeSink& sink, std::string_view tag_key, TagMatcher match,
                 std::uint32_t& tag) {
  cur.bump();
  if (!cur.skip_ws()) return cur.fail_peek(detail::text::kEofList);
  if (cur.peek() == ']') return fail_after(cur, ']', missing_field(tag_key).message);
  std::string tag_scratch;
  std::string_view tag_text;
  if (!read_tag(cur, tag_scratch, tag_text)) return false;
  tag = match(tag_text);
  sink.open(Kind::Array);
  std::uint32_t count = 0;
  for (;;) {
    if (!cur.skip_ws()) return cur.fail_peek(detail::text::kEofList);
    if (cur.peek() == ']') break;
    if (cur.peek() != ',') return cur.fail_peek(detail::text::kExpectedListCommaOrEnd);
    cur.bump();
    if (!cur.skip_ws()) return cur.fail_peek(detail::text::kEofValue);
    if (cur.peek() == ']') return cur.fail_peek(detail::text::kTrailingComma);
    if (!cur.parse_value(sink, 1)) return false;
    ++count;
  }
  cur.bump();
  sink.close(count);
  return true;
}

// The error of a text with more values than the tape takes; the incomplete tape is let go.
ReadError too_many_values(TextCursor& cur, BufferedDoc& doc) {
  doc.clear();
  doc.nodes().shrink_to_fit();
  cur.fail_owned("the text holds more values than this program reads (over " +
                 std::to_string(BufferedDoc::kMaxNodes) + ")");
  return cur.error();
}

}  // namespace

ReadResult<BufferedRef> buffer_json_text(std::string_view text, BufferedDoc& doc) {
  doc.clear();
  doc.set_text(text);
  if (detail::read_tape_fast(text, doc)) return doc.root();
  return detail::read_tape_exact(text, doc);
}

ReadResult<BufferedRef> detail::read_tape_exact(std::string_view text, BufferedDoc& doc) {
  doc.clear();
  doc.set_text(text);
  TextCursor cur(text);
  TapeSink sink(doc, text);
  if (!cur.parse_value(sink, 0) || !cur.finish()) return cur.error();
  if (sink.overflowed()) return too_many_values(cur, doc);
  return doc.root();
}

ReadResult<TaggedSplit> split_tagged_message(std::string_view text, std::string_view tag_key,
                                             TagMatcher match_tag, std::string_view expecting,
                                             BufferedDoc& doc) {
  doc.clear();
  doc.set_text(text);
  TextCursor cur(text);
  TapeSink sink(doc, text);
  TaggedSplit split;
  if (!cur.skip_ws()) {
    cur.fail_peek(detail::text::kEofValue);
    return cur.error();
  }
  bool ok;
  const char c = cur.peek();
  if (c == '{') {
    ok = split_object(cur, sink, tag_key, match_tag, split.tag);
  } else if (c == '[') {
    split.array_form = true;
    ok = split_array(cur, sink, tag_key, match_tag, split.tag);
  } else {
    ok = refuse_scalar(cur, expecting);
  }
  if (!ok || !cur.finish()) return cur.error();
  if (sink.overflowed()) return too_many_values(cur, doc);
  split.rest = doc.root();
  return split;
}

}  // namespace korvel::json

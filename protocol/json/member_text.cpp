#include "protocol/json/member_text.h"

#include <cstdint>
#include <string>

#include "protocol/json/text_parser.h"

namespace korvel::json {

namespace {

bool before_value(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':';
}

// Follows the reader through the text and keeps the span of the root object's member `key`.
// The reader reports a scalar once it has read it, so its start is found from the end of its
// key: only white space and the colon stand between the two.
class MemberSink {
 public:
  MemberSink(const detail::TextCursor& cursor, std::string_view key) : cursor_(cursor), key_(key) {}

  std::string& scratch() { return scratch_; }

  void on_null() { scalar(); }
  void on_bool(bool) { scalar(); }
  void on_u64(std::uint64_t) { scalar(); }
  void on_i64(std::int64_t) { scalar(); }
  void on_f64(double) { scalar(); }
  void on_string(std::string_view, bool) { scalar(); }
  void on_key(std::string_view key, bool) {
    if (depth_ != 1) return;
    matching_ = key == key_;
    key_end_ = cursor_.index();
  }
  void begin_array() { open(); }
  void begin_object() { open(); }
  void end_array(std::uint32_t) { close(); }
  void end_object(std::uint32_t) { close(); }

  std::optional<std::string_view> found() const {
    if (!found_) return std::nullopt;
    return cursor_.text().substr(begin_, end_ - begin_);
  }

 private:
  void scalar() {
    if (depth_ != 1 || !matching_) return;
    const std::string_view text = cursor_.text();
    std::size_t i = key_end_;
    while (i < text.size() && before_value(text[i])) ++i;
    keep(i, cursor_.index());
  }

  void open() {
    // The reader has taken the opening bracket.
    if (depth_ == 1 && matching_) open_begin_ = cursor_.index() - 1;
    ++depth_;
  }

  void close() {
    --depth_;
    if (depth_ == 1 && matching_) keep(open_begin_, cursor_.index());
  }

  void keep(std::size_t begin, std::size_t end) {
    begin_ = begin;
    end_ = end;
    found_ = true;
    matching_ = false;
  }

  const detail::TextCursor& cursor_;
  std::string_view key_;
  std::string scratch_;
  int depth_ = 0;
  bool matching_ = false;
  std::size_t key_end_ = 0;
  std::size_t open_begin_ = 0;
  bool found_ = false;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  detail::TextCursor cursor(text);
  MemberSink sink(cursor, key);
  if (!cursor.parse_value(sink, 0) || !cursor.finish()) return std::nullopt;
  return sink.found();
}

}  // namespace korvel::json

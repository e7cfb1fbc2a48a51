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

namespace {

// The index just past the string whose opening quote stands at `open`; none when it is not closed.
std::optional<std::size_t> past_string(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (true) {
    i = text.find_first_of("\"\\", i);
    if (i == std::string_view::npos) return std::nullopt;
    if (text[i] == '"') return i + 1;
    i += 2;
  }
}

}  // namespace

std::optional<std::string_view> plain_string_member(std::string_view text, std::string_view key) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || text[i] != '{') return std::nullopt;
  ++i;
  int depth = 1;
  bool expect_key = true;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      auto end = past_string(text, i);
      if (!end) return std::nullopt;
      if (depth == 1 && expect_key && text.substr(i + 1, *end - i - 2) == key) {
        std::size_t v = text.find_first_not_of(" \t\r\n:", *end);
        if (v == std::string_view::npos || text[v] != '"') return std::nullopt;
        auto value_end = past_string(text, v);
        if (!value_end) return std::nullopt;
        const std::string_view value = text.substr(v + 1, *value_end - v - 2);
        if (value.find('\\') != std::string_view::npos) return std::nullopt;
        return value;
      }
      if (depth == 1) expect_key = false;
      i = *end;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return std::nullopt;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace korvel::json

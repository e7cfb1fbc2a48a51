/*
 * Walks the top level of one object with a single cursor and cuts each value out as a slice of the
 * caller's text, so that text must outlive the result. Keys alone are parsed, since their escapes
 * must be resolved. The first fault ends the walk with the members gathered so far.
 */
#include "protocol/json/raw_members.h"

#include "protocol/json/value.h"

namespace korvel::json {

namespace {

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  RawMembers object_members() {
    RawMembers out;
    skip_space();
    if (!take('{')) return out;
    skip_space();
    if (take('}')) {
      out.complete = true;
      return out;
    }
    for (;;) {
      skip_space();
      const std::size_t key_begin = at_;
      if (!skip_string()) return out;
      // The slice keeps its quotes, so it parses as a JSON string; skip_string finds only its end,
      // and a bad escape is refused here.
      auto key = parse_value(text_.substr(key_begin, at_ - key_begin));
      if (!key || key->kind() != Kind::String) return out;
      skip_space();
      if (!take(':')) return out;
      skip_space();
      const std::size_t value_begin = at_;
      if (!skip_value()) return out;
      out.members.push_back({key->as_string(), text_.substr(value_begin, at_ - value_begin)});
      skip_space();
      if (take(',')) continue;
      // After a trailing comma, as in `{"a":1,}`, the loop meets `}` where a key must start: `a`
      // is kept, `complete` stays false.
      out.complete = take('}');
      return out;
    }
  }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }
  bool take(char c) {
    if (!more() || peek() != c) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool skip_string() {
    if (!take('"')) return false;
    while (more()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!more()) return false;
        // Steps over the escaped byte, so `\"` does not end the string.
        ++at_;
      }
    }
    return false;
  }
  // A value's extent: brackets are counted, not matched (the value's own read checks them).
  bool skip_value() {
    if (!more()) return false;
    if (peek() == '"') return skip_string();
    if (peek() != '{' && peek() != '[') {
      const std::size_t begin = at_;
      while (more() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' &&
             peek() != '\t' && peek() != '\n' && peek() != '\r') {
        ++at_;
      }
      // An empty scalar, as in `{"a":,`, is a fault.
      return at_ > begin;
    }
    std::size_t depth = 0;
    while (more()) {
      const char c = peek();
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      // The first byte is an opening bracket, so depth is at least 1 at any closing one and cannot
      // wrap. For `[{"a":"]"}]` it goes 1, 2, 1, 0; the quoted bracket is never counted.
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

RawMembers raw_object_members(std::string_view text) {
  return Splitter(text).object_members();
}

}  // namespace korvel::json

#include "app/connection/message_excerpt.h"

#include <algorithm>
#include <span>

#include "core/text/utf8.h"
#include "protocol/json/value.h"
#include "protocol/secret_fields.h"

namespace korvel::app::conn {

namespace {

constexpr std::size_t kMaxTag = 64;
constexpr std::string_view kMask = "\"[redacted]\"";

bool secret_key(std::string_view key) {
  const std::span<const std::string_view> keys = secret_field_keys();
  return std::binary_search(keys.begin(), keys.end(), key);
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string cut_at_character(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return utf8_lossy(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return utf8_lossy(text.substr(0, cut));
}

// Reads the text as JSON tokens without requiring it to be JSON: a message that did not read
// may be cut short or malformed, and its secrets must be masked all the same. A string followed
// by a colon is a key; the value after a secret key, whatever its kind and as far as it goes, is
// replaced by the mask.
class Masker {
 public:
  Masker(std::string_view text, std::size_t keep) : text_(text), keep_(keep) {}

  MessageExcerpt run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        string_token();
        continue;
      }
      if (c == '{' || c == '[') ++depth_;
      if ((c == '}' || c == ']') && depth_ > 0) --depth_;
      put(text_.substr(at_++, 1));
    }
    return {std::move(tag_), cut_at_character(out_, keep_)};
  }

 private:
  void put(std::string_view piece) {
    if (out_.size() < keep_ + 4) out_.append(piece.substr(0, keep_ + 4 - out_.size()));
  }

  std::size_t string_end(std::size_t from) const {
    std::size_t i = from + 1;
    while (i < text_.size()) {
      if (text_[i] == '\\') {
        i += 2;
        continue;
      }
      if (text_[i++] == '"') return i;
    }
    return text_.size();
  }

  static std::string content(std::string_view token) {
    if (token.find('\\') != std::string_view::npos) {
      if (auto read = json::parse_value(token); read && read->kind() == json::Kind::String) {
        return read->as_string();
      }
    }
    if (token.size() >= 2 && token.back() == '"')
      return std::string(token.substr(1, token.size() - 2));
    return std::string(token.substr(1));
  }

  // A value's extent from `from`, as far as the text goes when it is cut short.
  std::size_t value_end(std::size_t from) const {
    if (from >= text_.size()) return from;
    const char c = text_[from];
    if (c == '"') return string_end(from);
    std::size_t i = from;
    if (c != '{' && c != '[') {
      while (i < text_.size() && !space(text_[i]) && text_[i] != ',' && text_[i] != '}' &&
             text_[i] != ']') {
        ++i;
      }
      return i;
    }
    std::size_t depth = 0;
    while (i < text_.size()) {
      const char d = text_[i];
      if (d == '"') {
        i = string_end(i);
        continue;
      }
      ++i;
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) break;
    }
    return i;
  }

  void string_token() {
    const std::size_t end = string_end(at_);
    const std::string_view token = text_.substr(at_, end - at_);
    put(token);
    at_ = end;
    std::size_t colon = at_;
    while (colon < text_.size() && space(text_[colon])) ++colon;
    if (colon >= text_.size() || text_[colon] != ':') return;
    const std::string key = content(token);
    std::size_t value = colon + 1;
    while (value < text_.size() && space(text_[value])) ++value;
    put(text_.substr(at_, value - at_));
    at_ = value;
    if (secret_key(key) && value < text_.size()) {
      put(kMask);
      at_ = value_end(value);
    } else if (key == "type" && depth_ == 1 && tag_.empty() && value < text_.size() &&
               text_[value] == '"') {
      const std::size_t tag_end = string_end(value);
      tag_ = cut_at_character(content(text_.substr(value, tag_end - value)), kMaxTag);
    }
  }

  std::string_view text_;
  std::size_t keep_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::string out_;
  std::string tag_;
};

}  // namespace

MessageExcerpt message_excerpt(std::string_view text, std::size_t max_bytes) {
  return Masker(text, max_bytes).run();
}

}  // namespace korvel::app::conn

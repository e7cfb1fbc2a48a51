#pragma once

// A JSON text read with the place of every value in it, for files that people write by hand:
// an error about a value can name its line, and a value can be sent on exactly as it was
// written. Objects keep their members in text order, duplicates included.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/read_error.h"
#include "protocol/json/value.h"
#include "protocol/json/value_kind.h"

namespace korvel::json {

struct SpannedMember;

struct SpannedValue {
  Kind kind = Kind::Null;
  // The value's own text is [begin, end) of the document's text.
  std::size_t begin = 0;
  std::size_t end = 0;
  // Scalars only: the value read (a string unescaped).
  Value scalar;
  std::vector<SpannedMember> members;
  std::vector<SpannedValue> elements;

  // The first member named `key`; null when there is none or this is not an object.
  const SpannedValue* find(std::string_view key) const;
};

struct SpannedMember {
  std::string key;
  SpannedValue value;
};

class SpannedDoc {
 public:
  const SpannedValue& root() const { return root_; }
  std::string_view text() const { return text_; }
  std::string_view text_of(const SpannedValue& v) const {
    return std::string_view(text_).substr(v.begin, v.end - v.begin);
  }
  // The line (from 1) on which the value starts.
  std::size_t line_of(const SpannedValue& v) const;
  // The value as a parsed tree, for comparing values as JSON.
  Value value_of(const SpannedValue& v) const;

 private:
  friend ReadResult<SpannedDoc> parse_spanned(std::string text);
  std::string text_;
  SpannedValue root_;
};

// Errors in the text carry their line and column.
ReadResult<SpannedDoc> parse_spanned(std::string text);

}  // namespace korvel::json

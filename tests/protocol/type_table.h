#pragma once

// Table-driven checks of declared records and enums: a JSON text read as the named type on the
// road of node messages, then written again, or "error: <text>". Marks such as "$P" stand for
// longer texts (ids, records) in inputs and expected texts alike.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/codec/entry.h"
#include "protocol/json/value.h"
#include "protocol/type_index.h"
#include "tests/protocol/message_table.h"

namespace korvel::testing {

using Marks = std::vector<std::pair<std::string, std::string>>;

inline std::string expand_marks(std::string text, const Marks& marks) {
  for (const auto& [mark, value] : marks) {
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

inline std::string read_type_and_write(std::string_view type, const std::string& text) {
  const proto::TypeEntry* entry = proto::find_declared_type(type);
  if (entry == nullptr) return "no type " + std::string(type);
  auto written = entry->read_and_write(text);
  return written ? *written : "error: " + written.error().message;
}

// The same on the road of parsed JSON values (front-end arguments), where an object holds each
// key once and the later of a repeated key wins.
template <class T>
std::string read_value_and_write(const std::string& text) {
  auto value = json::parse_value(text);
  if (!value) return "parse error: " + value.error().to_string();
  auto read = codec::read_from_json_value<T>(*value);
  return read ? codec::to_json_text(*read) : "error: " + read.error().message;
}

// Each case through `run`, with the marks expanded on both sides.
template <class F, std::size_t N>
void expect_marked(F&& run, const Marks& marks, const MessageCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(run(expand_marks(c.input, marks)), expand_marks(c.expected, marks))
        << "input: " << c.input;
  }
}

// The cases read as `type`.
template <std::size_t N>
void expect_type_cases(std::string_view type, const Marks& marks, const MessageCase (&cases)[N]) {
  expect_marked([&](const std::string& text) { return read_type_and_write(type, text); }, marks,
                cases);
}

}  // namespace korvel::testing

#pragma once

// Case tables whose texts carry marks ("$T", "$TEAM") that stand for longer pieces of JSON, so a
// table shows what differs between its cases. Marks are replaced in the order given, in inputs
// and expected texts alike; a longer mark must come before a mark that is its prefix.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>

#include "devtools/types/type_index.h"
#include "tests/protocol/message_table.h"

namespace korvel::testing {

using Marks = std::span<const std::pair<std::string_view, std::string_view>>;

inline std::string expand_marks(std::string text, Marks marks) {
  for (const auto& [mark, value] : marks) {
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

template <class F, std::size_t N>
void expect_marked(F&& run, Marks marks, const MessageCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(run(expand_marks(c.input, marks)), expand_marks(c.expected, marks))
        << "input: " << c.input;
  }
}

// Reads a value of the declared type `name` on the road of node messages and writes it again,
// or gives "error: <text>".
inline auto read_as(std::string_view name) {
  return [name](const std::string& text) -> std::string {
    const proto::TypeEntry* type = proto::find_declared_type(name);
    if (type == nullptr) return "no type " + std::string(name);
    auto written = type->read_and_write(text);
    if (!written) return "error: " + written.error().message;
    return *written;
  };
}

// The same on the road of parsed JSON values. Every value read is also written into a JSON
// value and read from that again, and must come back the same; a text that does not parse
// gives the parser's "error: <text>" as well.
inline auto read_value_as(std::string_view name) {
  return [name](const std::string& text) -> std::string {
    const proto::TypeEntry* type = proto::find_declared_type(name);
    if (type == nullptr) return "no type " + std::string(name);
    auto written = type->read_value_and_write(text, proto::ValueTrip::ThroughValue);
    if (!written) return "error: " + written.error().message;
    return *written;
  };
}

}  // namespace korvel::testing

#pragma once

// Table-driven checks of declared records and enums: a JSON text read as the named type on the
// road of node messages, or of parsed JSON values, then written again, or "error: <text>".

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/json/value.h"
#include "devtools/types/type_index.h"
#include "tests/protocol/marked_cases.h"
#include "tests/protocol/message_table.h"

namespace korvel::testing {

// Marks many record tables share: "$A" and "$B" two ids, "$T" a time.
inline constexpr std::pair<std::string_view, std::string_view> kTwoIdsAndATime[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T12:00:00Z"},
};

inline std::string read_type_and_write(std::string_view type, const std::string& text) {
  return read_as(type)(text);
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

// The same read as one whole document straight from its text (the application's own files,
// release manifests), where every error ends with its line and column.
template <class T>
std::string read_document_and_write(const std::string& text) {
  auto read = codec::read_json_text_document<T>(text);
  return read ? codec::to_json_text(*read) : "error: " + read.error().to_string();
}

template <class T, std::size_t N>
void expect_document_cases(Marks marks, const MessageCase (&cases)[N]) {
  expect_marked(&read_document_and_write<T>, marks, cases);
}

// The diagnostic text of a value read as `T` on the road of node messages.
template <class T>
std::string read_type_and_diag(const std::string& text) {
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  if (!root) return "parse error: " + root.error().to_string();
  auto read = codec::read_buffered<T>(*root);
  return read ? codec::diagnostic_text(*read) : "error: " + read.error().message;
}

// The same in the multi-line form.
template <class T>
std::string read_type_and_multi_line_diag(const std::string& text) {
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  if (!root) return "parse error: " + root.error().to_string();
  auto read = codec::read_buffered<T>(*root);
  return read ? codec::multi_line_diagnostic_text(*read) : "error: " + read.error().message;
}

// The cases read as `type`.
template <std::size_t N>
void expect_type_cases(std::string_view type, Marks marks, const MessageCase (&cases)[N]) {
  expect_marked([&](const std::string& text) { return read_type_and_write(type, text); }, marks,
                cases);
}

// The cases parsed as JSON values and read as `type` (see read_value_as).
template <std::size_t N>
void expect_value_cases(std::string_view type, Marks marks, const MessageCase (&cases)[N]) {
  expect_marked(read_value_as(type), marks, cases);
}
template <std::size_t N>
void expect_value_cases(std::string_view type, const MessageCase (&cases)[N]) {
  expect_value_cases(type, Marks{}, cases);
}

// Cases of several types in one table: each names the type it is read as.
struct TypedCase {
  std::string_view type;
  std::string input;
  std::string expected;  // the value written again, or "error: <text>"
};

template <std::size_t N>
void expect_typed_cases(Marks marks, const TypedCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_type_and_write(c.type, expand_marks(c.input, marks)),
              expand_marks(c.expected, marks))
        << c.type << ": " << c.input;
  }
}

// The same on the road of parsed JSON values.
template <std::size_t N>
void expect_typed_value_cases(Marks marks, const TypedCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_value_as(c.type)(expand_marks(c.input, marks)), expand_marks(c.expected, marks))
        << c.type << ": " << c.input;
  }
}

}  // namespace korvel::testing

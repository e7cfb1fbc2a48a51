#pragma once

// Table-driven checks of the JSON value writers: a value given as JSON text is read as the type
// on the road of node messages, written into a JSON value, and that value shown as compact text,
// where every object lists its keys in byte order.

#include <gtest/gtest.h>

#include <string>

#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"
#include "protocol/json/buffered.h"
#include "protocol/json/value.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {

template <class T>
std::string read_and_write_value_of(const std::string& text) {
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  if (!root) return "parse error: " + root.error().to_string();
  auto read = codec::read_buffered<T>(*root);
  if (!read) return "error: " + read.error().message;
  using codec::to_json_value;
  return json::to_compact(to_json_value(*read));
}

template <class T, std::size_t N>
void expect_value_writes(Marks marks, const MessageCase (&cases)[N]) {
  expect_marked(read_and_write_value_of<T>, marks, cases);
}

}  // namespace korvel::testing

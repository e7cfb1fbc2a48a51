#pragma once

// Table-driven checks of node messages: each case is a message text and what reading it gives,
// written back as JSON ("json"), as diagnostic text ("diag"), or the exact error text.

#include <gtest/gtest.h>

#include <string>

#include "protocol/messages.h"

namespace korvel::testing {

struct MessageCase {
  std::string input;
  std::string expected;  // the message written again, or "error: <text>"
};

inline std::string read_and_write(const std::string& text) {
  auto m = read_server_message(text);
  if (!m) return "error: " + m.error().to_string();
  return write_server_message_json(*m);
}

inline std::string read_and_diag(const std::string& text) {
  auto m = read_server_message(text);
  if (!m) return "error: " + m.error().to_string();
  return diagnostic_text(*m);
}

inline std::string read_and_diag_client(const std::string& text) {
  auto m = read_client_message(text);
  if (!m) return "error: " + m.error().to_string();
  return diagnostic_text(*m);
}

inline std::string read_and_write_client(const std::string& text) {
  auto m = read_client_message(text);
  if (!m) return "error: " + m.error().to_string();
  return write_client_message_json(*m);
}

// The JSON value form, in which the front end receives a node message: keys sorted, the same
// keys left out as in the text form.
inline std::string read_and_write_value(const std::string& text) {
  auto m = read_server_message(text);
  if (!m) return "error: " + m.error().to_string();
  return json::to_compact(server_message_to_json_value(*m));
}

template <class F, std::size_t N>
void expect_cases(F&& run, const MessageCase (&cases)[N]) {
  for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << "input: " << c.input;
}

}  // namespace korvel::testing

// What is written into a JSON value reads back from it as the same value: every declared type
// from the smallest texts it accepts, and every message of the corpus with what it carries.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "devtools/types/type_index.h"
#include "protocol/codec/entry.h"
#include "protocol/messages.h"

namespace korvel::testing {
namespace {

TEST(ValueTrip, EveryTypeComesBackFromItsSmallestTexts) {
  int read = 0;
  for (const types::TypeEntry* type : types::declared_types()) {
    for (std::string_view text : {"{}", "[]", "\"\"", "0", "false"}) {
      auto written = type->read_value_and_write(text, types::ValueTrip::ThroughValue);
      if (written) {
        ++read;
      } else {
        // Refusing the text is fine; a value that does not come back is not.
        EXPECT_NE(written.error().message.rfind("written value", 0), 0u)
            << type->name << " from " << text << ": " << written.error().message;
      }
    }
  }
  EXPECT_GT(read, 0);
}

TEST(ValueTrip, CorpusMessagesComeBackFromTheirValues) {
  std::ifstream in(KORVEL_CORPUS);
  if (!in) GTEST_SKIP() << "no message corpus at " << KORVEL_CORPUS;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto message = read_server_message(line);
    ASSERT_TRUE(message) << line;
    const json::Value value = server_message_to_json_value(*message);
    auto again = codec::read_from_json_value<ServerMessage>(value);
    ASSERT_TRUE(again) << again.error().message << " in " << json::to_compact(value);
    EXPECT_TRUE(*again == *message)
        << line << "\ncomes back as " << write_server_message_json(*again);
  }
}

}  // namespace
}  // namespace korvel::testing

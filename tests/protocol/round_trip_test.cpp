// Every declared type comes back the same when it is written and read again: from the value its
// members start as, and from the seeds of the fuzz target that does the same with any text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devtools/types/type_index.h"
#include "protocol/codec/entry.h"

namespace korvel::testing {
namespace {

TEST(RoundTrip, EveryTypeFromItsInitialValue) {
  for (const proto::TypeEntry* type : proto::declared_types()) {
    EXPECT_EQ(type->round_trip_initial(), "") << type->name;
  }
}

// Each seed names its type on the first line; the JSON text follows.
TEST(RoundTrip, EverySeedOfTheFuzzTarget) {
  int seeds = 0;
  for (const auto& file : std::filesystem::directory_iterator(KORVEL_TYPE_SEEDS)) {
    std::ifstream in(file.path());
    std::string type_name;
    std::getline(in, type_name);
    std::stringstream text;
    text << in.rdbuf();
    const proto::TypeEntry* type = proto::find_declared_type(type_name);
    ASSERT_NE(type, nullptr) << file.path();
    const codec::RoundTrip result = type->round_trip(text.str());
    EXPECT_TRUE(result.read) << file.path();
    EXPECT_EQ(result.problem, "") << file.path();
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

// A number that is not finite has no JSON form: the one loss that a round trip allows.
TEST(RoundTrip, NonFiniteNumbersAreTheOneLossAllowed) {
  const std::pair<std::string_view, bool> texts[] = {
      {"Split { ratio: inf }", true},
      {"Window { used: -inf, seen: 1 }", true},
      {"[1.0, NaN]", true},
      {R"(Note { text: "inf" })", false},
      {R"(Note { text: "a \" inf" })", false},
      {"Note { info: 1 }", false},
      {"Some(infinity)", false},
  };
  for (const auto& [text, lossy] : texts) {
    EXPECT_EQ(codec::shows_non_finite_number(text), lossy) << text;
  }
  // A layout split whose ratio is beyond a 32-bit float's range reads as infinite.
  const proto::TypeEntry* node = proto::find_declared_type("LayoutNode");
  ASSERT_NE(node, nullptr);
  const codec::RoundTrip result =
      node->round_trip(R"({"type":"split","direction":"vertical","ratio":1e39,"children":[]})");
  EXPECT_TRUE(result.read);
  EXPECT_EQ(result.problem, "");
}

}  // namespace
}  // namespace korvel::testing

// Every declared type comes back the same when it is written and read again: from the value its
// members start as, and from the seeds of the fuzz targets that do the same with any text, on
// the road of node messages and on the road of parsed JSON values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devtools/types/type_index.h"
#include "protocol/codec/entry.h"

namespace korvel::testing {
namespace {

TEST(RoundTrip, EveryTypeFromItsInitialValue) {
  for (const types::TypeEntry* type : types::declared_types()) {
    EXPECT_EQ(type->round_trip_initial(), "") << type->name;
  }
}

// A seed of a type fuzz target: the type named on its first line, the JSON text after it.
struct Seed {
  std::filesystem::path path;
  const types::TypeEntry* type = nullptr;
  std::string text;
};

std::vector<Seed> seeds_in(const std::filesystem::path& dir) {
  std::vector<Seed> seeds;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path());
    std::string type_name;
    std::getline(in, type_name);
    std::stringstream text;
    text << in.rdbuf();
    seeds.push_back({file.path(), types::find_declared_type(type_name), text.str()});
  }
  return seeds;
}

TEST(RoundTrip, EverySeedOfTheFuzzTarget) {
  const std::vector<Seed> seeds = seeds_in(KORVEL_TYPE_SEEDS);
  EXPECT_FALSE(seeds.empty());
  for (const Seed& seed : seeds) {
    ASSERT_NE(seed.type, nullptr) << seed.path;
    const types::RoundTrip result = seed.type->round_trip(seed.text);
    EXPECT_TRUE(result.read) << seed.path;
    EXPECT_EQ(result.problem, "") << seed.path;
  }
}

// The seeds of the fuzz target of parsed JSON values each read and come back through a JSON
// value; a name that is no type finds none.
TEST(RoundTrip, EverySeedOfTheValueFuzzTarget) {
  const std::vector<Seed> seeds = seeds_in(KORVEL_VALUE_TYPE_SEEDS);
  EXPECT_FALSE(seeds.empty());
  for (const Seed& seed : seeds) {
    ASSERT_NE(seed.type, nullptr) << seed.path;
    auto written = seed.type->read_value_and_write(seed.text, types::ValueTrip::ThroughValue);
    EXPECT_TRUE(written) << seed.path << ": " << written.error().message;
  }
  EXPECT_EQ(types::find_declared_type("NoSuchType"), nullptr);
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
    EXPECT_EQ(types::shows_non_finite_number(text), lossy) << text;
  }
  // A layout split whose ratio is beyond a 32-bit float's range reads as infinite.
  const types::TypeEntry* node = types::find_declared_type("LayoutNode");
  ASSERT_NE(node, nullptr);
  const types::RoundTrip result =
      node->round_trip(R"({"type":"split","direction":"vertical","ratio":1e39,"children":[]})");
  EXPECT_TRUE(result.read);
  EXPECT_EQ(result.problem, "");
}

}  // namespace
}  // namespace korvel::testing

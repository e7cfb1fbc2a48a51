// Values of declared types read from parsed JSON values (front-end arguments, local files), by
// the type's name: each is also written into a JSON value and must read back the same.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

TEST(ValueRoad, ReadsByTypeNameAndComesBackThroughAValue) {
  const MessageCase actors[] = {
      // A repeated key: the parsed value keeps the later one, where a node message is refused.
      {R"({"account":"a","account":"b"})", R"({"account":"b","team_shared":false})"},
      {R"({"account":"a",)", "error: EOF while parsing a value at line 1 column 15"},
      // The array form may end before an optional field here.
      {"[]", R"({"team_shared":false})"},
  };
  expect_value_cases("ActorRef", actors);
  // 1e39 is beyond f32: it reads as infinity, which is written as null and so does not come
  // back.
  const MessageCase layouts[] = {
      {R"({"id":"$L","name":"m","tree":{"type":"split","direction":"vertical","ratio":1e39,"children":[]}})",
       R"(error: written value {"id":"$L","name":"m","tree":{"type":"split","direction":"vertical",)"
       R"("ratio":null,"children":[]}} reads back as: invalid type: null, expected f32)"},
  };
  const std::pair<std::string_view, std::string_view> marks[] = {
      {"$L", "67e55044-10b1-426f-9247-bb680e5fe0c8"}};
  expect_value_cases("WorkspaceLayout", marks, layouts);
  EXPECT_EQ(read_value_as("NoSuchType")("{}"), "no type NoSuchType");
}

}  // namespace
}  // namespace korvel::testing

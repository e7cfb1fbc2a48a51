// The id of a request line that cannot be read whole, found among its first members: the answer
// goes under it, or under null when it cannot be told.

#include <gtest/gtest.h>

#include <string>

#include "client/mcp/server/request_id.h"

namespace korvel::mcp {
namespace {

TEST(LeadingId, FoundBeforeTheFaultOrNull) {
  const struct {
    std::string head;
    std::string id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":[1,2)", "7"},
      {R"( { "id" : "seven" , "params": {)", R"("seven")"},
      {R"({"id":1.50,"params":)", "1.50"},  // the digits as sent
      {R"({"id":-3,"x":)", "-3"},
      {R"({"id":null,"x":)", "null"},
      {R"({"params":{"id":9,"deep":[["x"]]},"id":12,"method":"p)", "12"},
      {R"({"method":"tools/call","params":{"name":"n","arguments":{"a":[1,2,3)", "null"},
      {R"({"id":12)", "null"},  // the number may be cut short
      {R"({"id":"unclosed)", "null"},
      {R"({"id":{"a":1},"x":)", "null"},  // not an id JSON-RPC takes
      {R"({"id":[1],"x":)", "null"},
      {R"({"id":tru,"x":)", "null"},
      {R"({not json)", "null"},
      {R"([{"id":1},)", "null"},
      {"", "null"},
      {R"({"a\"id":4,"id":5,)", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_id_text(c.head), c.id) << c.head;
}

}  // namespace
}  // namespace korvel::mcp

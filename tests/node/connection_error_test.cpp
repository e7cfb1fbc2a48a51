// How a reply wait's end is told: each end in its words, and of its kind, which is what a caller
// acts on; a node's refusal of its own kind beside them.

#include "node/connection_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "node/reply_wait.h"

namespace korvel::node {
namespace {

using Kind = ConnectionError::Kind;
using namespace std::chrono_literals;

TEST(ReplyErrors, EachEndIsWordedAndOfItsOwnKind) {
  struct Row {
    ConnectionError end;
    LimitWording wording;
    std::string words;
  };
  const Row rows[] = {
      {{Kind::closed, {}, {}}, LimitWording::words, "connection closed by server"},
      {{Kind::timed_out, {}, 2s}, LimitWording::words, "the node did not answer within 2 seconds"},
      {{Kind::timed_out, {}, 1500ms}, LimitWording::seconds, "the node did not answer within 2s"},
      {{Kind::transport, "reset", {}}, LimitWording::words, "websocket error: reset"},
      {{Kind::invalid_message, "expected value", {}},
       LimitWording::words,
       "invalid server message: expected value"},
  };
  const Kind kinds[] = {Kind::closed, Kind::timed_out, Kind::transport, Kind::invalid_message};
  for (const Row& row : rows) {
    const Error told = reply_error(row.end, row.wording);
    EXPECT_EQ(told.full_text(), row.words);
    for (const Kind kind : kinds) {
      EXPECT_EQ(told.is(kind), kind == row.end.kind) << row.words;
    }
    EXPECT_FALSE(told.is(NodeFailure::refused)) << row.words;
  }
}

TEST(ReplyErrors, ANodesRefusalIsOfItsKindWhateverItSays) {
  // Words that read like a wait's end are still the node's.
  const Error refused = node_error("the update timed out");
  EXPECT_EQ(refused.message, "error: the update timed out");
  EXPECT_TRUE(refused.is(NodeFailure::refused));
  EXPECT_FALSE(refused.is(Kind::timed_out));
}

}  // namespace
}  // namespace korvel::node

/*
 * Compares whole strings of what the connection code prints: client notices, errors made from a
 * node's words, and the message shown when a node's identity could not be proven. Punctuation,
 * indentation and line breaks are all part of the expected text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "client/connect/connect.h"
#include "node/node_connection.h"
#include "node/reply_wait.h"
#include "protocol/connection.h"
#include "protocol/terminals.h"

namespace korvel::node {
namespace {

TEST(NodeConnection, NoticesPrintLevelMessageSessionAndDetail) {
  proto::ClientNotice n;
  n.level = proto::ClientNoticeLevel::Warning;
  n.message = "output is lagging";
  std::ostringstream plain;
  print_client_notice(n, plain);
  EXPECT_EQ(plain.str(), "[warning] output is lagging\n");
  n.level = proto::ClientNoticeLevel::Info;
  // The id goes in as upper case and is expected back in lower case.
  n.session_id = *json::parse_uuid("67E55044-10B1-426F-9247-BB680E5FE0C8");
  n.detail = "slow terminal";
  std::ostringstream full;
  print_client_notice(n, full);
  EXPECT_EQ(
      full.str(),
      "[info] output is lagging [67e55044-10b1-426f-9247-bb680e5fe0c8]\n          slow terminal\n");
}

// A node's words reach the terminal as text, never as a sequence the terminal acts on.
TEST(NodeConnection, NodeTextIsPrintedWithItsControlsEscaped) {
  proto::ClientNotice n;
  n.level = proto::ClientNoticeLevel::Warning;
  n.message = "\x1b]0;pwned\x07title";
  n.detail = "line\nnext\x1b[2J";
  std::ostringstream err;
  print_client_notice(n, err);
  // The line break inside the detail is escaped too, so the only real breaks are the printer's
  // own.
  EXPECT_EQ(err.str(), "[warning] \\x1b]0;pwned\\x07title\n          line\\x0anext\\x1b[2J\n");
  // A lone 0x9b is not UTF-8 and is shown as a byte; C2 9B encodes U+009B and is shown as a code
  // point.
  EXPECT_EQ(node_error("no \x9b\xC2\x9b").message, "error: no \\x9b\\u{9b}");
}

TEST(Connect, UnprovenIdentityText) {
  identity::NodeKey presented{};
  identity::NodeKey pinned{};
  pinned[0] = 0x12;
  EXPECT_EQ(unproven_identity_message("node:9178", presented, pinned, "/x/known_nodes.toml"),
            "node:9178 presented identity 0000-0000-0000-0000, but 1200-0000-0000-0000 is "
            "recorded in /x/known_nodes.toml, and the node could not prove it knows your token. "
            "Nothing was sent. If the node was reinstalled, update your token or run korvel "
            "identity forget node:9178.");
}

}  // namespace
}  // namespace korvel::node

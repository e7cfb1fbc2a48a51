/*
 * Checks how the token, the local daemon's endpoint and the identity expected there are settled
 * from options, environment variables and an access file. Environment variables belong to the
 * whole process, so the fixture clears the daemon ones around the tests. Each test sets its
 * variables or writes its file first, then resolves. The pins that come back with a connection are
 * passed on to pinned_identity_for together with an address.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "client/connect/pins.h"
#include "tests/settings/temp_config_home.h"

namespace korvel::connect {
namespace {

TEST(Token, RefusesEmptyAndUnexpandedPlaceholders) {
  const std::string empty =
      "no Korvel token: KORVEL_TOKEN is empty. Inside a Korvel session the daemon sets it; if "
      "this runs from an agent's MCP server, the agent was started without the session "
      "environment";
  // The message quotes the token after trimming: " $env:TOKEN " is reported as $env:TOKEN.
  auto placeholder = [](const char* t) {
    return std::string("no Korvel token: got the unexpanded placeholder `") + t +
           "`, so KORVEL_TOKEN was not set in the process that started this one";
  };
  // An opening is enough to refuse: "${" without its closing brace and a lone "%" both count as
  // placeholders. A plain "$" and "$env" without the colon pass as tokens.
  const struct {
    const char* token;
    std::string error;  // empty: accepted
  } cases[] = {
      {"secret", ""},
      {"  \t", empty},
      {"${KORVEL_TOKEN}", placeholder("${KORVEL_TOKEN}")},
      {"$", ""},
      {"${", placeholder("${")},
      {" $env:TOKEN ", placeholder("$env:TOKEN")},
      {"$env", ""},
      {"%", placeholder("%")},
      {"%TOKEN%", placeholder("%TOKEN%")},
  };
  for (const auto& c : cases) {
    auto r = node::check_token(c.token);
    // Success is turned into an empty string, so one comparison covers both outcomes and a wrong
    // refusal prints its message.
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.token;
  }
}

TEST(Identity, ArgumentIsTrimmedAndLowerCased) {
  const std::string hex(64, 'a');
  // Spaces before and a newline after are dropped, as when the identity is pasted from a terminal.
  EXPECT_TRUE(node::parse_identity_argument("  " + std::string(64, 'A') + "\n"));
  EXPECT_TRUE(node::parse_identity_argument(hex));
  auto bad = node::parse_identity_argument("abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "a node identity is 64 hex characters (korvel identity show prints it)");
  // The message stays the same for any bad argument tried here, and the particular reason travels
  // in the causes.
  EXPECT_FALSE(bad.error().causes.empty());
}

class Pins : public settings::testing::TempConfigHome {
 protected:
  void SetUp() override {
    TempConfigHome::SetUp();
    // Values inherited from the shell that runs the tests could otherwise choose the endpoint or
    // the pin.
    for (const char* v : {"KORVEL_DAEMON_IDENTITY", "KORVEL_DAEMON_SOCKET", "OLMET_DAEMON_IDENTITY",
                          "OLMET_DAEMON_SOCKET"}) {
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    ::unsetenv("KORVEL_DAEMON_IDENTITY");
    ::unsetenv("KORVEL_DAEMON_SOCKET");
    TempConfigHome::TearDown();
  }
};

TEST_F(Pins, DaemonIdentityFromTheEnvironmentPinsOnlyItsOwnSocket) {
  const std::string hex(64, 'b');
  ::setenv("KORVEL_DAEMON_SOCKET", "127.0.0.9:9200", 1);
  ::setenv("KORVEL_DAEMON_IDENTITY", hex.c_str(), 1);
  // Empty on purpose: a pin found below can then only have come from the environment.
  const node::IdentityPins none;
  auto here = pinned_identity_for(none, {"127.0.0.9", 9200});
  ASSERT_TRUE(here);
  ASSERT_TRUE(here->pin.has_value());
  EXPECT_EQ(here->pin->source, node::kEnvironmentPinSource);
  EXPECT_EQ(here->known_nodes_path, config_folder() / "known_nodes.toml");
  // Same host, next port: having no pin for an address is a success with an empty pin, not an
  // error.
  auto elsewhere = pinned_identity_for(none, {"127.0.0.9", 9201});
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->pin.has_value());
  ::setenv("KORVEL_DAEMON_IDENTITY", "not hex", 1);
  // An identity that cannot be read is an error for its own socket. Treating it as absent would
  // drop the pin without a word.
  auto broken = pinned_identity_for(none, {"127.0.0.9", 9200});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "KORVEL_DAEMON_IDENTITY is not an identity");
}

TEST_F(Pins, LocalDaemonEndpointPrefersOptionsThenSocketThenAccessFile) {
  // The folder must exist first, because ofstream creates no folders and would fail silently.
  std::filesystem::create_directories(config_folder());
  const std::string id(64, 'c');
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the resolver reads it.
  std::ofstream(config_folder() / "local-daemon.toml")
      << "host = \"127.0.0.1\"\nport = 9300\ntoken = \"file-token\"\ntls = true\nidentity = \""
      << id << "\"\n";
  auto from_file = resolve_local_daemon_connection(daemon_socket_from_environment(), std::nullopt,
                                                   std::nullopt, std::nullopt, false);
  ASSERT_TRUE(from_file) << from_file.error().message;
  EXPECT_EQ(from_file->host, "127.0.0.1");
  EXPECT_EQ(from_file->port, 9300);
  EXPECT_EQ(from_file->token, "file-token");
  EXPECT_TRUE(from_file->tls);
  EXPECT_EQ(from_file->identity, id);
  // The file's identity becomes a pin held by the returned connection. The same address with empty
  // pins finds none, which shows that nothing was stored globally.
  auto pinned = pinned_identity_for(from_file->pins, {"127.0.0.1", 9300});
  ASSERT_TRUE(pinned && pinned->pin);
  EXPECT_EQ(pinned->pin->source, node::kDaemonPinSource);
  EXPECT_FALSE(pinned_identity_for(node::IdentityPins{}, {"127.0.0.1", 9300})->pin);

  // A socket naming no host, or every host, is no endpoint: the access file is used instead.
  for (const char* unusable : {"0.0.0.0:9400", "[::]:9400", ":9400"}) {
    ::setenv("KORVEL_DAEMON_SOCKET", unusable, 1);
    auto fallen_back = resolve_local_daemon_connection(
        daemon_socket_from_environment(), std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(fallen_back) << unusable << ": " << fallen_back.error().message;
    EXPECT_EQ(fallen_back->port, 9300) << unusable;
    EXPECT_EQ(fallen_back->token, "file-token") << unusable;
  }

  ::setenv("KORVEL_DAEMON_SOCKET", "127.0.0.1:9400", 1);
  // The access file is still there, so this shows the socket's port beating the file's 9300 and
  // the given token beating "file-token".
  auto from_socket =
      resolve_local_daemon_connection(daemon_socket_from_environment(), std::string("localhost"),
                                      std::nullopt, std::string("given"), false);
  ASSERT_TRUE(from_socket);
  EXPECT_EQ(from_socket->port, 9400);  // a host alone does not beat the session socket
  EXPECT_EQ(from_socket->token, "given");
  // The file's identity goes with the file's endpoint and is not attached to one taken from the
  // socket.
  EXPECT_FALSE(from_socket->identity.has_value());

  // Host and port given together do beat the socket, which is still set to port 9400.
  auto from_options = resolve_local_daemon_connection(
      daemon_socket_from_environment(), std::string("h"), std::uint16_t{1}, std::nullopt, false);
  ASSERT_TRUE(from_options);
  EXPECT_EQ(from_options->host, "h");
  EXPECT_EQ(from_options->port, 1);
}

// Each connection carries its own pins: one set does not leak into another, and the explicit pin
// of a set beats its daemon pins for every address.
TEST_F(Pins, TravelWithEachConnection) {
  // The two keys differ in their first byte, so each comparison below tells which pin was chosen.
  identity::NodeKey daemon_key{};
  daemon_key[0] = 1;
  identity::NodeKey explicit_key{};
  explicit_key[0] = 2;
  node::IdentityPins local;
  // Recorded with spaces and capitals and found below as "node-a": node_address brings both
  // spellings to one form.
  local.record_daemon_pin(node::node_address(" Node-A ", 9178), daemon_key);
  // Copied before the explicit pin is set, so chosen holds both kinds and local only the daemon
  // pin.
  node::IdentityPins chosen = local;
  chosen.explicit_pin = explicit_key;

  auto from_local = pinned_identity_for(local, {"node-a", 9178});
  ASSERT_TRUE(from_local && from_local->pin);
  EXPECT_EQ(from_local->pin->key, daemon_key);
  EXPECT_EQ(from_local->pin->source, node::kDaemonPinSource);
  EXPECT_FALSE(pinned_identity_for(local, {"node-b", 9178})->pin);

  // node-a has a daemon pin to override and node-b has none; both must get the explicit one.
  for (const char* host : {"node-a", "node-b"}) {
    auto from_chosen = pinned_identity_for(chosen, {host, 9178});
    ASSERT_TRUE(from_chosen && from_chosen->pin) << host;
    EXPECT_EQ(from_chosen->pin->key, explicit_key) << host;
    EXPECT_EQ(from_chosen->pin->source, node::kExplicitPinSource) << host;
  }
  EXPECT_FALSE(pinned_identity_for(node::IdentityPins{}, {"node-a", 9178})->pin);
}

// SetUp cleared the socket variable and nothing here writes an access file or passes a token, so
// every source comes up empty.
TEST_F(Pins, NoTokenAnywhere) {
  auto r = resolve_local_daemon_connection(daemon_socket_from_environment(), std::nullopt,
                                           std::nullopt, std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "no daemon token: run inside a Korvel session, pass --token, or let the local Korvel "
            "daemon finish setting up (korvel doctor)");
}

}  // namespace
}  // namespace korvel::connect

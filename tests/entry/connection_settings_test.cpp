// Where a connected command finds its node and its token: options, the session's daemon socket,
// the saved profile, the local node's files, the defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "client/main/connection_settings.h"
#include "client/main/daemon_token.h"
#include "client/main/session_profile.h"
#include "entry_test_support.h"

namespace korvel::entry {
namespace {

using testing::AppTest;
using testing::write_file;

// Writes profile, settings and access files into a test folder and checks which node and which
// token a command ends up with. `resolve_command_connection_settings` gives the endpoint, the tls
// flag, the node list and a profile's token, and `choose_command_token` then settles the token,
// together with the node a locally found one is meant for. `daemon_socket_from_env` supplies the
// session's address that the first takes as its second argument. Tables of cases drive most of the
// tests. Files outlast a single case, so loops that change them rewrite or remove them before each
// call.
constexpr const char* kProfiles = R"(default = "home"

[profiles.home]
host = "home.example"
port = 9300
token = "home-token"
tls = true
nodes = ["a.example:1", "b.example:2"]

[profiles.bare]
token = "bare-token"
)";

TEST_F(AppTest, ConnectionSettingsPrecedence) {
  write_file(config_folder() / "profiles.toml", kProfiles);
  // Differs from the profile's host and port and from the defaults, so the expected address shows
  // which source won.
  const connect::SocketAddress socket{"10.0.0.7", 9400};
  const std::vector<std::string> list = {"c.example:3"};
  // Endpoint and token are chosen separately: with host and port options the token is still
  // `home-token`. In a session the unnamed default gives nothing, not even its tls. `home` may be
  // named there although its host is another one, and it has a node list; `remote` in a later test
  // has none and is refused.
  const struct {
    const char* what;
    // Filled by position: host, port, node list, tls, profile name. A false tls means that the
    // option was not given, so it does not switch off the tls of a profile.
    ConnectionOptions options;
    std::optional<connect::SocketAddress> socket;
    // The order differs from the options: host, port, tls, node list, token.
    ConnectionSettings expected;
  } cases[] = {
      {"the default profile fills everything",
       {},
       std::nullopt,
       {"home.example", 9300, true, std::vector<std::string>{"a.example:1", "b.example:2"},
        "home-token"}},
      {"options win over the profile; the profile still gives the token",
       {"opt.example", 9500, list, false, std::nullopt},
       std::nullopt,
       {"opt.example", 9500, true, list, "home-token"}},
      {"a session socket ignores the default profile entirely",
       {},
       socket,
       {"10.0.0.7", 9400, false, std::nullopt, std::nullopt}},
      {"a named profile inside a session: socket endpoint, profile token, tls and nodes",
       {std::nullopt, std::nullopt, std::nullopt, false, "home"},
       socket,
       {"10.0.0.7", 9400, true, std::vector<std::string>{"a.example:1", "b.example:2"},
        "home-token"}},
      {"options win over the socket",
       {"opt.example", 9500, std::nullopt, true, std::nullopt},
       socket,
       {"opt.example", 9500, true, std::nullopt, std::nullopt}},
      {"a profile without host and port gets the defaults",
       {std::nullopt, std::nullopt, std::nullopt, false, "bare"},
       std::nullopt,
       {"127.0.0.1", 9178, false, std::nullopt, "bare-token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reads the profiles file written above; no case changes it, so writing it once is enough.
    auto got = resolve_command_connection_settings(c.options, c.socket);
    ASSERT_TRUE(got) << got.error().full_text();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(AppTest, ConnectionSettingsWithoutProfilesAndTheirErrors) {
  // No profiles.toml at all: the defaults.
  auto defaults = resolve_command_connection_settings({}, std::nullopt);
  ASSERT_TRUE(defaults);
  // Host, port and tls have defaults, while node list and token stay none.
  EXPECT_EQ(*defaults, (ConnectionSettings{"127.0.0.1", 9178, false, std::nullopt, std::nullopt}));

  // A default naming a profile that is gone: no profile; naming it explicitly: the hint.
  write_file(config_folder() / "profiles.toml", "default = \"gone\"\n");
  // A stale default does not stop commands from working; they go on as if no profile existed.
  ASSERT_TRUE(resolve_command_connection_settings({}, std::nullopt));
  // The same file, but now the user has asked for `gone` by name, so falling back in silence would
  // send the command somewhere unexpected.
  auto named = resolve_command_connection_settings(
      {std::nullopt, std::nullopt, std::nullopt, false, "gone"}, std::nullopt);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().full_text(),
            "profile 'gone' not found - run `korvel profile list` to see saved profiles");

  // A file that does not parse is an error even though no profile was asked for, because its
  // default might have named a node.
  write_file(config_folder() / "profiles.toml", "this is = = not toml");
  auto broken = resolve_command_connection_settings({}, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().full_text().starts_with("parsing ")) << broken.error().full_text();
  // Inside a session without --profile the file is not even read.
  EXPECT_TRUE(resolve_command_connection_settings({}, connect::SocketAddress{"h", 1}));
}

// Inside a session the socket stands before a profile's host and port. A named profile's token
// goes only to the node it is for: where the socket would take the command to another node, the
// command is refused in words that name both nodes and the ways to either.
TEST_F(AppTest, ANamedProfileInsideASessionReachesOnlyItsOwnNode) {
  // Added to the two profiles above, so `home` is still the default. `here` has capitals and
  // spaces around its host to test the comparison of names, and `odd name` has no port, which
  // makes its node `far.example:9178`.
  write_file(config_folder() / "profiles.toml", std::string(kProfiles) + R"(
[profiles.remote]
host = "127.0.0.1"
port = 9300
token = "remote-token"

[profiles.here]
host = " LocalHost "
port = 9400
token = "here-token"

[profiles."odd name"]
host = "far.example"
token = "odd-token"
)");
  const connect::SocketAddress loopback{"127.0.0.1", 9400};
  const std::optional<std::string> none;
  // The second argument tells whether the name came from `KORVEL_PROFILE`; it changes the words of
  // a refusal and not the decision.
  const auto named = [](const char* name, bool from_environment = false) {
    ConnectionOptions options;
    options.profile = name;
    options.profile_from_environment = from_environment;
    return options;
  };
  // Takes the options by value and returns the changed copy. Both fields are set, so none clears a
  // host or port.
  const auto with = [](ConnectionOptions options, std::optional<std::string> host,
                       std::optional<std::uint16_t> port) {
    options.host = std::move(host);
    options.port = port;
    return options;
  };
  // Stops before the last piece of advice, which depends on where the name came from: leave out
  // the option, or unset the variable.
  const std::string reach =
      "To reach the profile's node: korvel --profile remote --host 127.0.0.1 --port 9300 "
      "<command>, or run the command outside the session. For the session's node, ";
  const struct {
    const char* what;
    ConnectionOptions options;
    std::optional<connect::SocketAddress> socket;
    // For `here` the result has the socket's `localhost`, not the profile's spelling: the
    // profile's host serves for the comparison and the socket's for the connection.
    std::optional<ConnectionSettings> expected;  // none: refused with `refusal`
    std::string refusal;
  } cases[] = {
      {"named by --profile, for another node", named("remote"), loopback, std::nullopt,
       "profile 'remote' is for 127.0.0.1:9300, not for this Korvel session's node "
       "127.0.0.1:9400 (KORVEL_DAEMON_SOCKET), so nothing was sent.\n" +
           reach + "leave out --profile."},
      {"named by KORVEL_PROFILE, for another node", named("remote", true), loopback, std::nullopt,
       "profile 'remote' (KORVEL_PROFILE) is for 127.0.0.1:9300, not for this Korvel session's "
       "node 127.0.0.1:9400 (KORVEL_DAEMON_SOCKET), so nothing was sent.\n" +
           reach + "unset KORVEL_PROFILE."},
      {"a host option and the socket's port", with(named("remote"), "127.0.0.1", std::nullopt),
       loopback, std::nullopt,
       "profile 'remote' is for 127.0.0.1:9300, not for 127.0.0.1:9400, whose port comes from "
       "this Korvel session's KORVEL_DAEMON_SOCKET, so nothing was sent.\n" +
           reach + "leave out --profile."},
      {"a port option and the socket's host", with(named("remote"), std::nullopt, 9300),
       connect::SocketAddress{"10.0.0.7", 9400}, std::nullopt,
       "profile 'remote' is for 127.0.0.1:9300, not for 10.0.0.7:9300, whose host comes from "
       "this Korvel session's KORVEL_DAEMON_SOCKET, so nothing was sent.\n" +
           reach + "leave out --profile."},
      {"a profile without host and port is for the default node", named("bare"), loopback,
       std::nullopt,
       "profile 'bare' is for 127.0.0.1:9178, not for this Korvel session's node 127.0.0.1:9400 "
       "(KORVEL_DAEMON_SOCKET), so nothing was sent.\nTo reach the profile's node: korvel "
       "--profile bare --host 127.0.0.1 --port 9178 <command>, or run the command outside the "
       "session. For the session's node, leave out --profile."},
      {"a name the user must quote", named("odd name"), loopback, std::nullopt,
       "profile 'odd name' is for far.example:9178, not for this Korvel session's node "
       "127.0.0.1:9400 (KORVEL_DAEMON_SOCKET), so nothing was sent.\nTo reach the profile's "
       "node: korvel --profile 'odd name' --host far.example --port 9178 <command>, or run the "
       "command outside the session. For the session's node, leave out --profile."},
      {"a port option that makes the socket's host the profile's node",
       with(named("remote"), std::nullopt, 9300), loopback,
       ConnectionSettings{"127.0.0.1", 9300, false, std::nullopt, "remote-token"}, ""},
      {"a profile for the session's node, however its host is spelt", named("here"),
       connect::SocketAddress{"localhost", 9400},
       ConnectionSettings{"localhost", 9400, false, std::nullopt, "here-token"}, ""},
      {"the default node's profile in a session on the default node", named("bare"),
       connect::SocketAddress{"127.0.0.1", 9178},
       ConnectionSettings{"127.0.0.1", 9178, false, std::nullopt, "bare-token"}, ""},
      {"host and port options name the node themselves",
       with(named("remote"), "node.example", 9500), loopback,
       ConnectionSettings{"node.example", 9500, false, std::nullopt, "remote-token"}, ""},
      {"a node list option stands before the socket",
       [&] {
         // Built in a lambda called on the spot, since the helper above sets host and port but no
         // node list. Host and port still come from the socket in this case, yet the list keeps it
         // from being refused.
         auto options = named("remote");
         options.nodes = std::vector<std::string>{"c.example:3"};
         return options;
       }(),
       loopback,
       ConnectionSettings{"127.0.0.1", 9400, false, std::vector<std::string>{"c.example:3"},
                          "remote-token"},
       ""},
      {"outside a session the profile's own node", named("remote"), std::nullopt,
       ConnectionSettings{"127.0.0.1", 9300, false, std::nullopt, "remote-token"}, ""},
      {"no profile named: the session's node, no profile's token", ConnectionOptions{}, loopback,
       ConnectionSettings{"127.0.0.1", 9400, false, std::nullopt, none}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = resolve_command_connection_settings(c.options, c.socket);
    // The optional doubles as the switch between the two outcomes; `refusal` is left empty and
    // unread when settings are expected.
    if (c.expected) {
      ASSERT_TRUE(got) << got.error().full_text();
      EXPECT_EQ(*got, *c.expected);
    } else {
      // On an unexpected success the message shows the address that the token would have gone to.
      ASSERT_FALSE(got) << got->host << ":" << got->port;
      EXPECT_EQ(got.error().full_text(), c.refusal);
    }
  }
}

// Inside a session without a token, a default profile that holds one was passed over: the words
// say so, and how to use it; elsewhere the three lines stay as they are.
TEST_F(AppTest, MissingTokenWordsNameAPassedOverProfile) {
  // Common to both forms of the message, so the cases differ just in what follows it.
  const std::string first =
      "error: a daemon token is required for this command: set KORVEL_TOKEN (or OLMET_TOKEN), or "
      "pass --token\n";
  const std::string plain =
      first +
      "       (no token found in the active profile or the local korveld config)\n"
      "       Save one: korvel profile add <name> --token <token> --host <host>\n";
  // Ends right before the suggested command, which each case adds. The socket's address is written
  // into the text and has to match `socket` below.
  const std::string passed_over =
      "       (no token found in the local korveld config; the default profile 'home' has one, "
      "but a Korvel session passes the default profile over: its commands go to the session's "
      "node 127.0.0.1:9400 (KORVEL_DAEMON_SOCKET))\n"
      "       To use the profile: ";
  const connect::SocketAddress socket{"127.0.0.1", 9400};
  ConnectionOptions by_name;
  // Naming the profile means it was not passed over, so its case expects the plain words although
  // the file has a token.
  by_name.profile = "home";
  const struct {
    const char* what;
    std::string profiles;
    ConnectionOptions options;
    std::optional<connect::SocketAddress> socket;
    std::string words;
  } cases[] = {
      {"a profile for another node",
       "default = \"home\"\n[profiles.home]\nhost = \"node.example\"\nport = 9300\ntoken = "
       "\"t\"\n",
       {},
       socket,
       first + passed_over + "korvel --profile home --host node.example --port 9300 <command>\n"},
      {"a profile for the session's node",
       "default = \"home\"\n[profiles.home]\nport = 9400\ntoken = \"t\"\n",
       {},
       socket,
       first + passed_over + "korvel --profile home <command>\n"},
      {"a profile with a node list",
       "default = \"home\"\n[profiles.home]\nnodes = [\"a:1\"]\ntoken = \"t\"\n",
       {},
       socket,
       first + passed_over + "korvel --profile home <command>\n"},
      {"a default profile without a token",
       "default = \"home\"\n[profiles.home]\nport = 1\n",
       {},
       socket,
       plain},
      {"outside a session",
       "default = \"home\"\n[profiles.home]\ntoken = \"t\"\n",
       {},
       std::nullopt,
       plain},
      {"a profile named", "default = \"home\"\n[profiles.home]\ntoken = \"t\"\n", by_name, socket,
       plain},
      {"a profiles file that does not read", "= =", {}, socket, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the text of the case before. The last case writes `= =`, which does not parse, and
    // expects the plain words: the hint is an extra and must not turn into an error of its own.
    write_file(config_folder() / "profiles.toml", c.profiles);
    const auto found = passed_over_default_profile(c.options, c.socket);
    std::ostringstream err;
    // Null selects the plain words. Otherwise the pointer refers into `found`, which lives until
    // the end of this round.
    print_token_required("this command", err, nullptr, found ? &*found : nullptr);
    EXPECT_EQ(err.str(), c.words);
  }
}

// A command that names no node goes where the node of this machine listens: the access file it
// wrote for this account, else the port (and a bind address that names one) of its settings,
// this account's or the machine's. Anything that names a node wins over them.
TEST_F(AppTest, ConnectionSettingsOfTheLocalNode) {
  // Lies under the test's root folder, so the real settings of the machine are not touched.
  const auto machine = root() / "system" / "etc" / "korvel" / "config.toml";
  const auto user = config_folder() / "config.toml";
  const auto access = config_folder() / "local-daemon.toml";
  // What is expected when no local file says where the node listens.
  const ConnectionSettings none{"127.0.0.1", 9178, false, std::nullopt, std::nullopt};
  const struct {
    const char* what;
    // Some of these files hold a token, but none is expected in the settings. Here they give the
    // address and tls; their tokens are chosen in a separate step.
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    ConnectionOptions options;
    std::optional<connect::SocketAddress> socket;
    ConnectionSettings expected;
  } cases[] = {
      {"the machine's settings on a wildcard",
       {{machine, "bind = \"0.0.0.0\"\nport = 9301\ntoken = \"t\"\n"}},
       {},
       std::nullopt,
       {"127.0.0.1", 9301, false, std::nullopt, std::nullopt}},
      {"this account's settings before the machine's, their bind address kept",
       {{machine, "port = 9301\n"}, {user, "bind = \"127.0.0.5\"\nport = 9302\n"}},
       {},
       std::nullopt,
       {"127.0.0.5", 9302, false, std::nullopt, std::nullopt}},
      {"the access file before the settings",
       {{user, "port = 9302\n"},
        {access, "host = \"127.0.0.6\"\nport = 9303\ntoken = \"a\"\ntls = true\n"}},
       {},
       std::nullopt,
       {"127.0.0.6", 9303, true, std::nullopt, std::nullopt}},
      {"settings without a port: the defaults",
       {{user, "token = \"t\"\n"}},
       {},
       std::nullopt,
       none},
      {"a port option names the node",
       {{user, "port = 9302\n"}},
       {std::nullopt, 9500, std::nullopt, false, std::nullopt},
       std::nullopt,
       {"127.0.0.1", 9500, false, std::nullopt, std::nullopt}},
      {"a host option names the node",
       {{user, "port = 9302\n"}},
       {"node.example", std::nullopt, std::nullopt, false, std::nullopt},
       std::nullopt,
       {"node.example", 9178, false, std::nullopt, std::nullopt}},
      {"the session's socket names the node",
       {{user, "port = 9302\n"}},
       {},
       connect::SocketAddress{"10.0.0.7", 9400},
       {"10.0.0.7", 9400, false, std::nullopt, std::nullopt}},
      {"a profile names the node",
       {{user, "port = 9302\n"}, {config_folder() / "profiles.toml", kProfiles}},
       {std::nullopt, std::nullopt, std::nullopt, false, "bare"},
       std::nullopt,
       {"127.0.0.1", 9178, false, std::nullopt, "bare-token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start without the files of the one before, or a leftover access file would
    // win over the settings. Removing a path that does not exist is no error.
    for (const auto& file : {machine, user, access, config_folder() / "profiles.toml"}) {
      std::filesystem::remove(file);
    }
    for (const auto& [path, text] : c.files) write_file(path, text);
    auto got = resolve_command_connection_settings(c.options, c.socket);
    // Ends the whole loop on a failure, since the settings could not be read from an error.
    ASSERT_TRUE(got) << got.error().full_text();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(AppTest, DaemonSocketOfTheSession) {
  // The text names the current variable even when the wildcard came from the older one, as the
  // fifth case expects.
  const std::string warning =
      "KORVEL_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; ignoring it";
  const struct {
    // None leaves the variable unset. The cases set one variable at a time, so they show that
    // either works and not which would win.
    std::optional<std::string> current;
    std::optional<std::string> older;
    std::optional<std::string> host;  // none: no socket
    // True for wildcard addresses. Text that is no address at all yields no socket as well, but
    // without this warning.
    bool warned;
  } cases[] = {
      {"127.0.0.1:9178", std::nullopt, "127.0.0.1", false},
      {std::nullopt, "10.1.2.3:9178", "10.1.2.3", false},
      {"0.0.0.0:9178", std::nullopt, std::nullopt, true},
      {"[::]:9178", std::nullopt, std::nullopt, true},
      {std::nullopt, "0.0.0.0:9178", std::nullopt, true},
      {"not an address:x", std::nullopt, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current.value_or(c.older.value_or("unset")));
    testing::ScopedEnv env({{"KORVEL_DAEMON_SOCKET", c.current}, {"OLMET_DAEMON_SOCKET", c.older}});
    // The logger writes here at trace level, so the filter does not hide an event from the checks
    // below.
    std::ostringstream sink;
    const auto socket = daemon_socket_from_env(Logger(sink, LogLevel::trace, false));
    EXPECT_EQ(socket ? std::optional<std::string>(socket->host) : std::nullopt, c.host);
    if (socket) {
      // All the usable addresses in the table have this port, so it needs no column of its own.
      EXPECT_EQ(socket->port, 9178);
    }
    const std::string logged = sink.str();
    EXPECT_EQ(logged.find(warning) != std::string::npos, c.warned) << logged;
    if (c.warned) {
      EXPECT_NE(logged.find("korvel::connect"), std::string::npos) << logged;
      // One newline means one event: the warning is given a single time and nothing else is logged
      // with it.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
  }
}

TEST_F(AppTest, TokenPrecedence) {
  const std::string access = "host = \"127.0.0.1\"\nport = 9178\ntoken = \"access-token\"\n";
  const std::string config = "bind = \"0.0.0.0\"\ntoken = \"config-token\"\n";
  const std::string bound = "bind = \"127.0.0.2\"\nport = 4242\ntoken = \"config-token\"\n";
  // The node a token of this machine's node is for: the found token goes there alone.
  const std::optional<std::string> none;
  const struct {
    const char* what;
    std::optional<std::string> given;
    std::optional<std::string> profile;
    bool access_file;
    std::optional<std::string> config_file;
    std::optional<std::string> expected;
    // None for a token that was given or came from a profile, as these are not tied to this
    // machine's node.
    std::optional<std::string> node;
  } cases[] = {
      {"given wins", "given", "profile", true, config, "given", none},
      {"then the profile's", none, "profile", true, config, "profile", none},
      {"then the access file", none, none, true, bound, "access-token", "127.0.0.1:9178"},
      {"then the node's config.toml", none, none, false, config, "config-token", "127.0.0.1:9178"},
      {"a config.toml naming its address", none, none, false, bound, "config-token",
       "127.0.0.2:4242"},
      {"a config.toml without a token", none, none, false, "bind = \"x\"\n", none, none},
      {"a config.toml that is not TOML", none, none, false, "= =", none, none},
      {"nothing at all", none, none, false, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the folder with everything in it, so a file is present just when the case asks for
    // it.
    std::filesystem::remove_all(config_folder());
    if (c.access_file) write_file(config_folder() / "local-daemon.toml", access);
    if (c.config_file) write_file(config_folder() / "config.toml", *c.config_file);
    const auto chosen = choose_command_token(c.given, c.profile);
    // Two levels are unwrapped: this checks that the choice itself did not fail, and the optional
    // inside may still be empty when there is no token.
    ASSERT_TRUE(chosen) << chosen.error().full_text();
    EXPECT_EQ(*chosen ? std::optional((*chosen)->token) : none, c.expected);
    // The node is looked at after the token is known to exist, because a missing token has no node
    // to ask for. `key()` gives the address as `host:port`.
    EXPECT_EQ(*chosen && (*chosen)->node ? std::optional((*chosen)->node->key()) : none, c.node);
  }
}

}  // namespace
}  // namespace korvel::entry

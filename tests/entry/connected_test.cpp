// The connected reach against a node on a loopback port: token choice, the banner, identity show,
// failures, and the release notice after a success.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "client/main/async_main.h"
#include "client/main/environment.h"
#include "entry_test_support.h"

namespace korvel::entry {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::cluster_config_text;
using testing::kFingerprint;
using testing::kIdentity;
using testing::LoopbackNode;
using testing::NodeScript;
using testing::run_korvel;
using testing::RunOptions;
using testing::ScopedEnv;
using testing::write_file;

// Runs the whole client against a scripted node and compares exit status, standard output and
// standard error with what the user should see. Each test sets the token source, starts a
// `LoopbackNode` with its replies, calls `run_korvel` with the node's port, and then asks the node
// which requests and which token it received. The identity goes to standard output, while banner,
// notices, log events and errors go to standard error. The environment must be set before the run,
// because that is when the token is looked up.
const std::string kShown = "Identity:    " + std::string(kIdentity) +
                           "\nFingerprint: " + std::string(kFingerprint) +
                           "\nNode id:     node-1\n";

// An update check that answers without waiting. The captured string lives in the lambda and not in
// the coroutine's frame, so the `UpdateCheck` has to outlive the awaitable it returns.
UpdateCheck newer_release(std::string version) {
  return [version]() -> boost::asio::awaitable<std::optional<std::string>> { co_return version; };
}

// Starts with an empty line that sets the notice apart from what was printed before. The running
// version is part of the text, so a version change has to be made here and in the banners below.
std::string notice_of(std::string_view newer) {
  return "\nA new version of korvel is available: v" + std::string(newer) +
         "  (you have v1.15.71)\nRun `korvel update` to upgrade.\n";
}

TEST_F(AppTest, IdentityShowPrintsWhatTheNodeReports) {
  ScopedEnv token({{"KORVEL_TOKEN", "secret"}});
  // Without a version or platform in the script the node reports v1.15.71 and linux-x64, which is
  // what the banner below shows.
  LoopbackNode node({.cluster_config_replies = {cluster_config_text(kIdentity, "node-1")}});
  const auto result =
      run_korvel({"--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kShown);
  // The banner is on standard error, so a script that reads standard output gets the identity
  // alone.
  EXPECT_EQ(result.err, "Connected to korveld v1.15.71 (linux-x64)\n");
  // The order matters: authentication comes first, and the command sends exactly one request after
  // it.
  EXPECT_EQ(node.request_types(), (std::vector<std::string>{"auth", "get_cluster_config"}));
  EXPECT_EQ(node.last_token(), "secret");
}

TEST_F(AppTest, BannerDependsOnWhatTheNodeReportedAndOnTheNodeList) {
  const struct {
    const char* what;
    // None means that the node leaves the version out, which differs from a script that does not
    // mention it and so gets the default.
    std::optional<std::string> version;
    std::optional<std::string> platform;
    bool node_list;
    std::string banner;  // {port} stands for the node's port
  } cases[] = {
      {"one node", "2.0.0", "linux-x64", false, "Connected to korveld v2.0.0 (linux-x64)\n"},
      {"picked from --nodes", "2.0.0", "linux-x64", true,
       "\rConnected to 127.0.0.1:{port} - korveld v2.0.0 (linux-x64)\n"},
      {"no platform", "2.0.0", std::nullopt, false, ""},
      {"no version", std::nullopt, "linux-x64", true, ""},
  };
  ScopedEnv token({{"KORVEL_TOKEN", "secret"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled by position: version, platform, then the replies. Here none has to be passed on
    // explicitly, or the defaults would bring the banner back.
    LoopbackNode node({c.version, c.platform, {cluster_config_text(kIdentity, "node-1")}});
    const std::string entry = "127.0.0.1:" + node.port_text();
    const auto result =
        c.node_list
            ? run_korvel({"--nodes", entry, "identity", "show"})
            : run_korvel({"--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"});
    std::string banner = c.banner;
    if (auto at = banner.find("{port}"); at != std::string::npos) {
      // 6 is the length of `{port}`. Cases without the placeholder skip this and are compared as
      // written.
      banner.replace(at, 6, node.port_text());
    }
    // A node that reports no version or no platform costs the user the banner and nothing else:
    // the command still succeeds and prints the identity.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, banner);
    EXPECT_EQ(result.out, kShown);
  }
}

TEST_F(AppTest, IdentityShowFailures) {
  // One character short of the 64 that an identity needs, and otherwise made of valid hex digits,
  // so the length alone is at fault.
  const std::string short_identity(63, 'a');
  ServerMessage notice_message;
  // Built as a message and written with the program's own writer below, so the reply has the real
  // wire form.
  notice_message = ServerMessage::ClientNotice{
      proto::ClientNotice{.level = proto::ClientNoticeLevel::Info,
                          .code = proto::ClientNoticeCode::ClusterOwnerLookup,
                          .message = "looking up the owner",
                          .detail = std::nullopt,
                          .session_id = std::nullopt}};
  const struct {
    const char* what;
    std::vector<std::string> replies;
    // Empty marks a case as a failure; the loop derives the expected exit status from it.
    std::string out;
    // What follows the banner on standard error. The release notice appears in the last case
    // alone, the one that succeeds.
    std::string err_tail;
  } cases[] = {
      {"a node error", {R"({"type":"error","message":"boom"})"}, "", "Error: error: boom\n"},
      {"an identity of 63 characters",
       {cluster_config_text(short_identity, "node-1")},
       "",
       "Error: the node reported an invalid identity `" + short_identity +
           "`\n\nCaused by:\n    0: identity must be 64 lowercase hex characters\n"
           "    1: expected 64 lowercase hex characters\n"},
      {"a configuration without an identity",
       {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"}})"},
       "",
       "Error: invalid server message\n\nCaused by:\n    missing field `identity`\n"},
      {"notices on the way are printed, other pushes dropped",
       {write_server_message_json(notice_message), R"({"type":"session_list","sessions":[]})",
        cluster_config_text(kIdentity, "node-1")},
       kShown,
       "[info] looking up the owner\n" + notice_of("9.9.9")},
  };
  ScopedEnv token({{"KORVEL_TOKEN", "secret"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the last case the notice and the session list arrive ahead of the configuration, so the
    // client has to read past both before it has its answer.
    LoopbackNode node({.cluster_config_replies = c.replies});
    // A newer release is known at once; only a success may mention it.
    const auto result =
        run_korvel({"--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"},
                   RunOptions{.update_check = newer_release("9.9.9")});
    EXPECT_EQ(result.status, c.out.empty() ? 1 : 0);
    EXPECT_EQ(result.out, c.out);
    // The banner is expected in the failing cases too, since the connection has been made before
    // the reply turns out to be bad.
    EXPECT_EQ(result.err, "Connected to korveld v1.15.71 (linux-x64)\n" + c.err_tail);
  }
}

TEST_F(AppTest, ReleaseNoticeOnlyWhenTheCheckFinishesInTime) {
  // Waits a day on a timer, far beyond the 50 ms the run allows, so its answer is not seen. The
  // test would hang if the run waited for the check to end.
  UpdateCheck never = []() -> boost::asio::awaitable<std::optional<std::string>> {
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, 24h);
    co_await forever.async_wait(boost::asio::use_awaitable);
    co_return "9.9.9";
  };
  UpdateCheck nothing = []() -> boost::asio::awaitable<std::optional<std::string>> {
    co_return std::nullopt;
  };
  // The `co_return` after the throw is not reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the call itself rather than the awaited result, which is another
  // path.
  UpdateCheck throws = []() -> boost::asio::awaitable<std::optional<std::string>> {
    throw std::runtime_error("manifest unreachable");
    co_return std::nullopt;
  };
  // A failed check and an unfinished one look the same as no news: no notice and no error text.
  const struct {
    const char* what;
    UpdateCheck check;
    std::string notice;
  } cases[] = {
      {"a newer release", newer_release("1.16.0"), notice_of("1.16.0")},
      {"nothing newer", nothing, ""},
      {"the check failed", throws, ""},
      {"the check did not finish in time: the run ends without it", never, ""},
  };
  ScopedEnv token({{"KORVEL_TOKEN", "secret"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackNode node({.cluster_config_replies = {cluster_config_text(kIdentity, "node-1")}});
    // The short wait applies to all four cases, but the other three checks end at once and do not
    // depend on it.
    const auto result =
        run_korvel({"--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"},
                   RunOptions{.update_check = c.check, .update_wait = 50ms});
    // The outcome of the check has no influence on the exit status of the command.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Connected to korveld v1.15.71 (linux-x64)\n" + c.notice);
  }
}

TEST_F(AppTest, TokenComesFromTheProfileOrTheProcessEndsWithThreeLines) {
  // One node serves the whole test, so `last_token` tells the token of the latest run that reached
  // it.
  LoopbackNode node({.cluster_config_replies = {cluster_config_text(kIdentity, "node-1")}});
  // No token anywhere: three lines, status 1, no report, and the node never hears of it.
  const auto missing =
      run_korvel({"--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "error: a daemon token is required for this command: set KORVEL_TOKEN (or "
            "OLMET_TOKEN), or pass --token\n"
            "       (no token found in the active profile or the local korveld config)\n"
            "       Save one: korvel profile add <name> --token <token> --host <host>\n");
  // An empty list shows that the run ended before it sent even the authentication.
  EXPECT_TRUE(node.request_types().empty());

  // A saved default profile gives host, port and token.
  ASSERT_EQ(run_korvel({"profile", "add", "lab", "--host", "127.0.0.1", "--port", node.port_text(),
                        "--token", "profile-token"})
                .status,
            0);
  // No host, port or profile is given, so reaching this node at all shows that the address came
  // from `lab`, the one profile saved.
  const auto from_profile = run_korvel({"identity", "show"});
  EXPECT_EQ(from_profile.status, 0) << from_profile.err;
  EXPECT_EQ(node.last_token(), "profile-token");

  // The older variable name reaches the option once carried over, and beats the profile.
  ScopedEnv older({{"OLMET_TOKEN", "older-token"}});
  // The order counts: the older variable is set, then carried over, and then the run reads its
  // options.
  carry_over_legacy_env();
  // The profile is still saved and still gives host and port; just the token is replaced.
  EXPECT_EQ(run_korvel({"identity", "show"}).status, 0);
  EXPECT_EQ(node.last_token(), "older-token");
}

TEST_F(AppTest, ALocalConfigThatCannotBeReadIsNamedInPlaceOfNoToken) {
  LoopbackNode node({.cluster_config_replies = {cluster_config_text(kIdentity, "node-1")}});
  // The same path is a text file, a FIFO and a folder in turn.
  const auto config = config_folder() / "config.toml";
  const struct {
    const char* what;
    // Creates the unreadable config. In the first case the stray byte sits in a comment after a
    // good token line, and the file is refused all the same. Opening a FIFO for reading normally
    // waits for a writer, so that case would hang if the kind of file were not checked first.
    std::function<void()> make;
    std::string cause;
  } cases[] = {
      {"not UTF-8", [&] { write_file(config, "token = \"abc\"\n# caf\xe9\n"); },
       "stream did not contain valid UTF-8"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [&] { std::filesystem::create_directories(config); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left at the path; `mkfifo` fails when something is already
    // there.
    std::filesystem::remove_all(config_folder());
    std::filesystem::create_directories(config_folder());
    // Gives the folder mode 0700 whatever the umask of the test run is.
    std::filesystem::permissions(config_folder(), std::filesystem::perms::owner_all);
    c.make();
    const auto run =
        run_korvel({"--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string head =
        "error: a daemon token is required for this command: set KORVEL_TOKEN (or "
        "OLMET_TOKEN), or pass --token\n"
        "       (reading " +
        config.string() + ": ";
    // Start, cause and end are checked separately, which leaves room for further text around the
    // cause inside the brackets.
    EXPECT_TRUE(run.err.starts_with(head)) << run.err;
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
    EXPECT_TRUE(
        run.err.ends_with(")\n       Save one: korvel profile add <name> --token <token> --host "
                          "<host>\n"))
        << run.err;
    // The node is shared by the cases, so this also confirms that none of the earlier rounds
    // reached it.
    EXPECT_TRUE(node.request_types().empty());
  }
}

TEST_F(AppTest, TokenTypedOnTheCommandLineWarnsAndLogEventsFollowTheFilter) {
  LoopbackNode node({.cluster_config_replies = {cluster_config_text(kIdentity, "node-1")}});
  // The filter is set to `info`, the level of the two events looked for below.
  ScopedEnv logging({{"KORVEL_LOG", "info"}});
  const auto result = run_korvel(
      {"--token", "typed", "--host", "127.0.0.1", "--port", node.port_text(), "identity", "show"});
  EXPECT_EQ(result.status, 0);
  // The warning has to be the very first output, ahead of log events and banner.
  EXPECT_TRUE(result.err.starts_with(std::string(kTokenOnCommandLineWarning) + "\n")) << result.err;
  // Searched for rather than compared, because other text may stand before the level on the line.
  EXPECT_NE(result.err.find(
                " INFO korvel: connecting to daemon addr=127.0.0.1:" + node.port_text() + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(" INFO korvel: authenticated successfully\n"), std::string::npos);

  // Nothing listening: the connection error is logged and reported.
  const std::string closed_port = [&] {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes when the lambda returns, which
    // leaves a port number that nothing listens on.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return std::to_string(probe.local_endpoint().port());
  }();
  // The second run takes its token from the environment, so the refusal comes from the connection
  // and not from a missing token.
  ScopedEnv token({{"KORVEL_TOKEN", "secret"}});
  const auto refused =
      run_korvel({"--host", "127.0.0.1", "--port", closed_port, "identity", "show"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("ERROR korvel: failed to connect to daemon error="), std::string::npos)
      << refused.err;
  // The newline in front shows that the report starts a line of its own after the log event. The
  // user sees both: the event because of the filter, the report in any case.
  EXPECT_NE(refused.err.find("\nError: "), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace korvel::entry

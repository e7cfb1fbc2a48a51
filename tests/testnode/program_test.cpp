#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/settings/local_daemon_access.h"
#include "testnode/access_file.h"
#include "testnode/options.h"
#include "tests/net/support.h"

namespace korvel::testnode {
namespace {

using namespace std::chrono_literals;
using net::testing::ChildProcess;
using net::testing::TempDir;

TEST(Options, ReadsTheCommandLine) {
  struct Case {
    std::vector<std::string_view> args;
    Options expected;
  };
  const auto with = [](auto change) {
    Options options;
    change(options);
    return options;
  };
  const std::vector<Case> cases = {
      {{"--token", "t"}, with([](Options& o) { o.token = "t"; })},
      {{"--port=0", "--token=a=b", "--host", "::1"}, with([](Options& o) {
         o.port = 0;
         o.token = "a=b";
         o.host = "::1";
       })},
      {{"--token-file", "tok", "--tls", "--key-file", "k.pem", "--cluster-token", "c",
        "--session-token", "ksc1.s", "--fixture", "f.json", "--access-file", "a.toml",
        "--exit-on-stdin-close", "--port", "65535"},
       with([](Options& o) {
         o.token_file = "tok";
         o.tls = true;
         o.key_file = "k.pem";
         o.cluster_token = "c";
         o.session_token = "ksc1.s";
         o.fixture = "f.json";
         o.access_file = "a.toml";
         o.exit_on_stdin_close = true;
         o.port = 65535;
       })},
      // --version needs no token.
      {{"--version"}, with([](Options& o) { o.version = true; })},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_TRUE(options.ok()) << options.error().full_text();
    EXPECT_EQ(*options, c.expected);
  }
}

TEST(Options, RefusesWhatTheNodeCannotRunWith) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {{}, "a node token is required: --token or --token-file"},
      {{"--token", "t", "--token-file", "f"}, "give the node token once"},
      {{"--token", ""}, "--token must not be empty"},
      {{"--token", "t", "--key-file", "k"}, "--key-file needs --tls"},
      {{"--token", "t", "--port", "65536"}, R"(--port: "65536" is not a port number)"},
      {{"--token", "t", "--port", "-1"}, "is not a port number"},
      {{"--token", "t", "--port", ""}, "is not a port number"},
      {{"--token"}, "--token needs a value"},
      {{"--token", "t", "--tls=yes"}, "--tls takes no value"},
      {{"--token", "t", "--verbose"}, R"(unknown argument "--verbose")"},
      {{"--token", "t", "extra"}, R"(unknown argument "extra")"},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_FALSE(options.ok()) << c.error;
    EXPECT_NE(options.error().full_text().find(c.error), std::string::npos)
        << options.error().full_text();
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(AccessFile, IsWrittenOwnerOnlyAndReadsBackAsTheClientReadsIt) {
  identity::NodeKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<AccessFile> cases = {
      {"127.0.0.1", 9178, "plain-token", std::nullopt},
      {"::1", 1, "with \"quotes\", \\ and \t tab", key},
  };
  TempDir dir;
  for (const auto& access : cases) {
    SCOPED_TRACE(access.token);
    // The folder does not exist yet; a node creates it like the client would.
    const auto path = dir.path() / "config" / "korvel" / "local-daemon.toml";
    auto written = write_access_file(path, access);
    ASSERT_TRUE(written.ok()) << written.error().full_text();
    EXPECT_EQ(mode_of(path), 0600u);

    const auto read = settings::read_local_daemon_access_file(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->host, access.host);
    EXPECT_EQ(read->port, access.port);
    EXPECT_EQ(read->token, access.token);
    EXPECT_EQ(read->tls, access.identity.has_value());
    EXPECT_EQ(read->identity, access.identity
                                  ? std::optional(identity::encode_identity_hex(*access.identity))
                                  : std::nullopt);
  }
}

TEST(KeyFile, IsCreatedOwnerOnlyOnceAndReusedAfter) {
  TempDir dir;
  const auto path = dir.path() / "node.pem";
  auto created = load_or_create_key(path);
  ASSERT_TRUE(created.ok()) << created.error().full_text();
  EXPECT_EQ(mode_of(path), 0600u);
  auto loaded = load_or_create_key(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_EQ(loaded->public_key(), created->public_key());
}

TEST(TokenFile, IsTrimmedAndMustHoldAToken) {
  TempDir dir;
  const auto path = dir.path() / "token";
  std::ofstream(path) << "  secret-token\r\n";
  auto token = read_token_file(path);
  ASSERT_TRUE(token.ok()) << token.error().full_text();
  EXPECT_EQ(*token, "secret-token");

  std::ofstream(path) << "\n";
  EXPECT_FALSE(read_token_file(path).ok());
  EXPECT_FALSE(read_token_file(dir.path() / "missing").ok());
}

// ---- The program ----

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log's text once it holds `lines` complete lines, polling at most `limit`.
std::string wait_for_lines(const std::filesystem::path& log, std::size_t lines,
                           std::chrono::milliseconds limit) {
  for (auto waited = 0ms;; waited += 20ms) {
    std::string text = read_file(log);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines ||
        waited >= limit) {
      return text;
    }
    std::this_thread::sleep_for(20ms);
  }
}

TEST(Program, AnnouncesItsAddressAndIdentityAndStopsCleanlyOnSigterm) {
  TempDir dir;
  const auto log = dir.path() / "log";
  const auto access = dir.path() / "local-daemon.toml";
  ChildProcess node({KORVEL_TESTNODE_PROGRAM, "--port", "0", "--token", "t", "--tls", "--key-file",
                     (dir.path() / "node.pem").string(), "--access-file", access.string()},
                    log);
  ASSERT_TRUE(node.started());
  const std::string out = wait_for_lines(log, 2, 20s);

  const auto read = settings::read_local_daemon_access_file(access);
  ASSERT_TRUE(read.has_value()) << out;
  ASSERT_TRUE(read->identity.has_value());
  EXPECT_EQ(out, "listening on 127.0.0.1:" + std::to_string(read->port) + "\nidentity " +
                     *read->identity + "\n");
  EXPECT_NE(read->port, 0);

  node.stop();
  EXPECT_EQ(node.wait_for(0ms), 0);
}

TEST(Program, EndsWithItsStandardInputWhenAsked) {
  TempDir dir;
  // The child's standard input is /dev/null, which is at its end from the start.
  ChildProcess node(
      {KORVEL_TESTNODE_PROGRAM, "--port", "0", "--token", "t", "--exit-on-stdin-close"},
      dir.path() / "log");
  ASSERT_TRUE(node.started());
  EXPECT_EQ(node.wait_for(20s), 0) << read_file(dir.path() / "log");
}

TEST(Program, PrintsItsVersion) {
  TempDir dir;
  ChildProcess node({KORVEL_TESTNODE_PROGRAM, "--version"}, dir.path() / "log");
  ASSERT_TRUE(node.started());
  EXPECT_EQ(node.wait_for(20s), 0);
  EXPECT_EQ(read_file(dir.path() / "log"), "korvel-testnode 1.15.71-testnode\n");
}

}  // namespace
}  // namespace korvel::testnode

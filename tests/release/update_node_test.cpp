// `korvel update-node` against the stand-in node: the one-node request and its answers, and the
// cluster rollout with its per-node summaries, its dry run (which sends nothing) and the nodes it
// never downgrades. The node records every request it gets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/child_process.h"
#include "tests/connect/child_node.h"
#include "tests/release/release_server_child.h"
#include "tests/support/silent_listener.h"

namespace korvel::release {
namespace {

namespace fs = std::filesystem;
using testing::ChildNode;
using testing::SilentListener;

// These ids tie the JSON fixtures to the expected texts. cluster_status() puts kAlpha into the
// cluster's own node_id, so alpha is a node of the cluster without standing among its peers; the
// other three are handed to peer().
constexpr const char* kAlpha = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBeta = "22222222-2222-4222-8222-222222222222";
constexpr const char* kGamma = "33333333-3333-4333-8333-333333333333";
constexpr const char* kDelta = "44444444-4444-4444-8444-444444444444";

// Pastes its arguments straight into the JSON of one peer entry. Nothing is escaped, so an id,
// name or version must hold no quote or backslash. Role, addresses and platform are the same for
// each peer, which leaves version and connection as what tells them apart.
std::string peer(const char* id, const std::string& name, const std::string& version,
                 bool connected) {
  std::string text =
      std::string(R"({"id":")") + id + R"(","display_name":")" + name +
      R"(","role":"leader","address":"10.0.0.2:9178","peer_address":"10.0.0.2:9179",)"
      R"("platform":"linux-x64","connected":)" +
      (connected ? "true" : "false");
  // An empty version leaves the key out altogether instead of writing an empty string. The command
  // then shows the node as `vunknown`, as it does for delta in the dry run.
  if (!version.empty()) text += R"(,"version":")" + version + "\"";
  return text + "}";
}

// Returns a single message. Callers put it in square brackets, because the fixture maps a request
// to a list of answers. Alpha's version 1.15.70 stands in the header, so even an empty peers list
// describes a cluster of one node.
std::string cluster_status(const std::vector<std::string>& peers) {
  std::string text = std::string(R"({"type":"cluster_status","cluster":{"node_id":")") + kAlpha +
                     R"(","display_name":"alpha","version":"1.15.70","peers":[)";
  // The comma goes before each entry but the first, so no peers give `[]` and three peers give two
  // commas.
  for (std::size_t i = 0; i < peers.size(); ++i) text += (i ? "," : "") + peers[i];
  return text + "]}}";
}

// Three ways for a node to be passed over: beta is ahead of 1.15.71, gamma is older but not
// connected, delta is connected but tells no version. The dry run's expected lines follow this
// order.
const std::vector<std::string> kPeers = {peer(kBeta, "beta", "1.15.72", true),
                                         peer(kGamma, "gamma", "1.15.60", false),
                                         peer(kDelta, "delta", "", true)};

// A test starts node(), runs korvel() against it and looks at recorded(). Variables are set in the
// test process and reach the programs it starts, so whatever a test sets beyond SetUp has to be
// unset again before the next one.
class UpdateNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of the test's own, whatever its name: a parameterised test's holds a "/".
    std::string pattern = (fs::temp_directory_path() / "korvel-update-node-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and so needs a writable buffer. root_ is
    // assigned after it has succeeded: a failure leaves SetUp here with root_ still empty.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "rel");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // Values from the shell that runs the tests could change the results. XDG_CONFIG_HOME could
    // lead the program away from user_settings(), and an update token could take the place of the
    // `"token":null` that the pinned rollout expects.
    for (const char* name : {"XDG_CONFIG_HOME", "KORVEL_UPDATE_TOKEN", "KORVEL_TOKEN",
                             "KORVEL_REPLY_TIMEOUT_SECS", "KORVEL_SYSTEM_ROOT"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::unsetenv("KORVEL_SYSTEM_ROOT");
    // TearDown runs even when SetUp failed, so root_ may be empty here.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The stand-in node answering with the fixture's entries, recording what it is sent.
  std::unique_ptr<ChildNode> node(const std::string& fixture_entries) {
    // The caller passes the members without the outer braces. The unnamed stream is destroyed at
    // the end of this statement, which writes and closes the file before the child that reads it
    // is started.
    std::ofstream(root_ / "fixture.json") << "{" << fixture_entries << "}";
    return std::make_unique<ChildNode>(std::vector<std::string>{
        "--port", "0", "--token", "tok", "--fixture", (root_ / "fixture.json").string(), "--record",
        (root_ / "record.jsonl").string()});
  }
  platform::ChildResult korvel(const ChildNode& node, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--host", "127.0.0.1", "--port", std::to_string(node.port()), "--token", "tok"});
    auto run = platform::run_program(korvel::platform::local_boundary::Program::own(KORVEL_BINARY),
                                     args, platform::RunOptions{std::chrono::seconds(60)});
    // ASSERT_TRUE cannot be used in a function that returns a value. A program that did not start
    // is recorded as a failure here and the test goes on with an empty result.
    EXPECT_TRUE(run);
    return run ? *run : platform::ChildResult{};
  }
  // Reads the file anew at each call. A search after several runs against one node therefore
  // covers the requests of all of them.
  std::string recorded() const { return read_file(root_ / "record.jsonl"); }
  // The local node's settings, which the release check reads: its manifests come from `base`.
  // They lie in this account's folder, else where a machine-wide install or the older product
  // put them.
  void local_node_follows(const std::string& base, const fs::path& settings = {}) {
    // An empty path stands for this account's own settings file, the default for tests to which
    // the place does not matter.
    const fs::path file = settings.empty() ? user_settings() : settings;
    fs::create_directories(file.parent_path());
    // Opening the file cuts off what it held, so a repeated call replaces the settings. `base` is
    // written without a file name: the program adds `/manifest.json` itself, as the expected
    // outputs show.
    std::ofstream(file) << "port = 9178\n[update]\nmanifest_url = \"" << base
                        << "\"\nauto_check = true\n";
  }
  // Holds only while HOME is root_/home and XDG_CONFIG_HOME is unset, which SetUp sees to.
  fs::path user_settings() const { return root_ / "home/.config/korvel/config.toml"; }
  // The program looks here only when KORVEL_SYSTEM_ROOT names root_/system. SetUp clears that
  // variable, so a test that needs this place sets it itself.
  fs::path machine_settings() const { return root_ / "system/etc/korvel/config.toml"; }
  fs::path older_settings() const { return root_ / "home/.config/olmet/config.toml"; }

  fs::path root_;
};

TEST_F(UpdateNode, OneNodeIsAskedToUpdateItselfAndItsAnswerIsShown) {
  // A `sequence` gives each request the next inner list. The three runs below therefore meet
  // success, refusal and error in that order, and moving a run would pair it with the wrong
  // answer.
  auto stand_in = node(R"("daemon_self_update_from_url": {"sequence": [
      [{"type":"daemon_update_ack","ok":true,"message":"staged v1.15.72, restarting"}],
      [{"type":"daemon_update_ack","ok":false,"message":"disk full"}],
      [{"type":"error","message":"no manifest"}]]})");
  const std::vector<std::string> args = {"update-node", "--from", "http://127.0.0.1:9/rel",
                                         "--remote-token", "rel-token-7"};
  auto done = korvel(*stand_in, args);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(done.out,
            "Asking daemon to update itself and its CLI from "
            "http://127.0.0.1:9/rel/manifest.json...\n"
            "daemon: staged v1.15.72, restarting\n");
  // The request carries the `--remote-token` value, not the `tok` used to connect to the node. The
  // search is for literal text, so the order of the keys and the lack of spaces count too.
  EXPECT_NE(
      recorded().find(
          R"("type":"daemon_self_update_from_url","manifest_url":"http://127.0.0.1:9/rel/manifest.json","token":"rel-token-7","refresh_artifacts":false)"),
      std::string::npos)
      << recorded();
  // The token must not be shown to the user. Standard output needs no such search, since it was
  // compared in full above.
  EXPECT_EQ(done.err.find("rel-token-7"), std::string::npos);

  // Takes the second answer: an acknowledgement with `ok` false ends in status 1 and repeats the
  // node's reason.
  auto refused = korvel(*stand_in, args);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("daemon refused update: disk full"), std::string::npos) << refused.err;
  // Takes the third answer. A message of type `error` is worded `server error:`, apart from an
  // acknowledgement that refuses.
  auto failed = korvel(*stand_in, args);
  EXPECT_NE(failed.err.find("server error: no manifest"), std::string::npos) << failed.err;
}

// An acknowledgement that names a node reports that node's staging: the one node's own answer
// names none.
TEST_F(UpdateNode, OneNodeTakesItsOwnAnswerNotAPeersAcknowledgement) {
  // Without `sequence` both messages answer the same request. The peer's comes first and says `ok`
  // false, so a command that took the first acknowledgement it saw would fail with status 1
  // instead of waiting for the second.
  auto stand_in = node(R"("daemon_self_update_from_url": [
      {"type":"daemon_update_ack","node_id":"peer1","ok":false,"message":"peer1 could not stage"},
      {"type":"daemon_update_ack","ok":true,"message":"staged v1.15.72, restarting"}])");
  auto done = korvel(*stand_in, {"update-node", "--from", "http://127.0.0.1:9/rel"});
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(done.out,
            "Asking daemon to update itself and its CLI from "
            "http://127.0.0.1:9/rel/manifest.json...\n"
            "daemon: staged v1.15.72, restarting\n");
  EXPECT_EQ(done.err.find("peer1"), std::string::npos) << done.err;
}

// Covers the dry run with and without `--cluster`. Both need the manifest from the release server
// and the versions from the node, so reading is allowed while asking for an update is not.
TEST_F(UpdateNode, TheClusterDryRunSummarisesEveryNodeAndSendsNothing) {
  std::ofstream(root_ / "rel/korvel-new") << "new cli";
  std::ofstream(root_ / "rel/korveld") << "new daemon";
  // The two artifacts differ in version, and the output shows which one counts. Beta at 1.15.72
  // matches the release but is ahead of the daemon at 1.15.71, so it is left alone; alpha's line
  // names the release, 1.15.72.
  std::ofstream(root_ / "rel/manifest.json") << R"({"version":"1.15.72","artifacts":[
    {"kind":"cli","platform":"windows-x64","filename":"korvel-new","url":"korvel-new",
     "version":"1.15.72","sha256":"","size":0,"signatures":[]},
    {"kind":"daemon","platform":"linux-x64","filename":"korveld","url":"korveld",
     "version":"1.15.71","sha256":"","size":0,"signatures":[]}]})";
  const std::string sign = std::string(KORVEL_RELEASE_SIGN) + " --manifest " +
                           (root_ / "rel/manifest.json").string() + " --artifacts-dir " +
                           (root_ / "rel").string();
  // Signing comes after both artifacts are written, because it fills in the empty digests and zero
  // sizes from those files. Without a signed manifest the rest has no meaning, so a failure ends
  // the test.
  ASSERT_EQ(std::system(sign.c_str()), 0);
  ReleaseServer server(root_ / "rel", "", root_ / "server.log");
  auto stand_in = node("\"cluster_status\": [" + cluster_status(kPeers) + "]");

  auto run = korvel(*stand_in, {"update-node", "--cluster", "--dry-run", "--from", server.base()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Manifest:   " + server.base() +
                         "/manifest.json (release v1.15.72, 2 artifacts, all verified)\n"
                         "Nodes:\n"
                         "  alpha (v1.15.70): update to v1.15.72\n"
                         "  beta (v1.15.72): ahead of v1.15.71, left alone (nodes are never "
                         "downgraded)\n"
                         "  gamma (v1.15.60): offline, skipped\n"
                         "  delta (vunknown): version unknown, skipped\n"
                         "Dry run: no node was asked to update.\n");
  // Without `--cluster` the summary is about the connected node alone.
  auto single = korvel(*stand_in, {"update-node", "--dry-run", "--from", server.base()});
  EXPECT_EQ(single.exit_code, 0) << single.err;
  // The text runs across line ends: `Dry run` must follow alpha's line at once, which leaves no
  // room for a peer's line.
  EXPECT_NE(single.out.find("Nodes:\n  alpha (v1.15.70): update to v1.15.72\nDry run"),
            std::string::npos)
      << single.out;
  // Shows that the recording works, without which the next check would pass on an empty file.
  EXPECT_NE(recorded().find("\"type\":\"cluster_status\""), std::string::npos);
  // `self_update` is part of both `daemon_self_update_from_url` and
  // `cluster_self_update_from_url`, so one search rules out either request, for both runs.
  EXPECT_EQ(recorded().find("self_update"), std::string::npos) << recorded();
}

TEST_F(UpdateNode, APinnedRolloutLeavesNodesAheadAloneAndWaitsForTheClustersAnswer) {
  // The request gets two acknowledgements. The first names alpha and reports that node's staging;
  // the second names no node and is the cluster's own answer, the one the command has to wait for.
  auto stand_in = node("\"cluster_status\": [" + cluster_status(kPeers) +
                       R"(], "cluster_self_update_from_url": [
      {"type":"daemon_update_ack","node_id":")" +
                       kAlpha + R"(","ok":true,"message":"alpha staged"},
      {"type":"daemon_update_ack","ok":true,"message":"2 nodes staged"}])");
  // The base ends in a slash here, yet the expected address has a single one before the file name.
  // A pinned version picks `manifest-1.15.71.json` instead of `manifest.json`.
  auto run = korvel(*stand_in, {"update-node", "--cluster", "--version", "1.15.71", "--from",
                                "http://127.0.0.1:9/rel/"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Beta is held against the pinned version: 1.15.72 is ahead of 1.15.71. The comparison is exact,
  // so it also shows that alpha's own acknowledgement is not printed on standard output.
  EXPECT_EQ(run.out,
            "Left alone: beta (v1.15.72): ahead of v1.15.71, left alone (nodes are never "
            "downgraded)\n"
            "Asking the cluster to update from http://127.0.0.1:9/rel/manifest-1.15.71.json...\n"
            "daemon: 2 nodes staged\n"
            "Each node reports as it is staged, then they restart together. Follow it with "
            "`korvel cluster-status`.\n");
  // With no `--remote-token` and no token in the environment the field is sent as null, not left
  // out.
  EXPECT_NE(
      recorded().find(
          R"("type":"cluster_self_update_from_url","manifest_url":"http://127.0.0.1:9/rel/manifest-1.15.71.json","token":null,"refresh_artifacts":false)"),
      std::string::npos)
      << recorded();
}

TEST_F(UpdateNode, MatchingANodeByAnAmbiguousNameOrAnUnpublishedVersionSendsNothing) {
  // The names differ only in case, so `BETA` fits both peers. The second peer also carries the
  // version 1.05.2 that the other run needs.
  auto stand_in = node(
      "\"cluster_status\": [" +
      cluster_status({peer(kBeta, "Beta", "1.15.72", true), peer(kGamma, "beta", "1.05.2", true)}) +
      "]");
  auto twice = korvel(*stand_in, {"update-node", "--cluster", "--match-node", "BETA", "--from",
                                  "http://127.0.0.1:9/rel"});
  EXPECT_EQ(twice.exit_code, 1);
  // The error lists the ids of both matches in the order of the peers, so the user can copy one of
  // them.
  EXPECT_NE(twice.err.find(std::string("2 nodes are named BETA; pass a node id instead (") + kBeta +
                           ", " + kGamma + ")"),
            std::string::npos)
      << twice.err;
  // An id picks one node even where its name is shared, so this run gets past the matching and
  // stops at the node's version.
  auto unpublished = korvel(*stand_in, {"update-node", "--cluster", "--match-node", kGamma,
                                        "--from", "http://127.0.0.1:9/rel"});
  EXPECT_EQ(unpublished.exit_code, 1);
  EXPECT_NE(unpublished.err.find("node beta runs v1.05.2, which is not a published release"),
            std::string::npos)
      << unpublished.err;
  EXPECT_EQ(recorded().find("self_update"), std::string::npos) << recorded();
}

TEST_F(UpdateNode, AClusterThatNeverAnswersEndsTheCommandAtTheDeadline) {
  // Alpha reports its staging, but the acknowledgement without a node id does not come. A node's
  // own report must not count as the end of the rollout.
  auto stand_in = node("\"cluster_status\": [" + cluster_status({}) +
                       R"(], "cluster_self_update_from_url": [
      {"type":"daemon_update_ack","node_id":")" +
                       kAlpha + R"(","ok":true,"message":"alpha staged"}])");
  ::setenv("KORVEL_REPLY_TIMEOUT_SECS", "2", 1);
  auto run = korvel(*stand_in, {"update-node", "--cluster", "--from", "http://127.0.0.1:9/rel"});
  ::unsetenv("KORVEL_REPLY_TIMEOUT_SECS");
  // The command gives up by itself after two seconds, well inside the sixty that korvel() allows
  // the child.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("the daemon did not answer within 2s"), std::string::npos) << run.err;
}

// Wherever the node of this machine keeps its settings (this account's folder, the machine's, the
// older product's), a command that succeeds tells of a newer release where they look, and the
// updates without --from take their manifest from there.
TEST_F(UpdateNode, ACommandThatSucceedsTellsOfANewerReleaseOfferedWhereTheLocalNodeLooks) {
  std::ofstream(root_ / "rel/korvel-new") << "new cli";
  // Both records point at the same file, and their 1.15.72 is newer than the 1.15.71 that the
  // program under test reports for itself.
  std::ofstream(root_ / "rel/manifest.json") << R"({"version":"1.15.72","artifacts":[
    {"kind":"cli","platform":"windows-x64","filename":"korvel-new","url":"korvel-new",
     "version":"1.15.72","sha256":"","size":0,"signatures":[]},
    {"kind":"cli","platform":"linux-x64","filename":"korvel-new","url":"korvel-new",
     "version":"1.15.72","sha256":"","size":0,"signatures":[]}]})";
  const std::string sign = std::string(KORVEL_RELEASE_SIGN) + " --manifest " +
                           (root_ / "rel/manifest.json").string() + " --artifacts-dir " +
                           (root_ / "rel").string();
  ASSERT_EQ(std::system(sign.c_str()), 0);
  ReleaseServer server(root_ / "rel", "", root_ / "server.log");
  ::setenv("KORVEL_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
  // A lookup that missed the settings would go to the public release site: through a proxy on a
  // port where nothing listens, so that it never leaves this machine.
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  // A plain list answers each request alike, so one node serves all the rounds below.
  auto stand_in = node(R"("daemon_self_update_from_url": [
      {"type":"daemon_update_ack","ok":true,"message":"up to date"}])");
  for (const fs::path& place : {user_settings(), machine_settings(), older_settings()}) {
    SCOPED_TRACE(place.string());
    // Clears all three places first, so that one settings file exists at a time and a hit cannot
    // come from another. Removing a file that is not there is no error, which the first round
    // relies on.
    for (const fs::path& other : {user_settings(), machine_settings(), older_settings()}) {
      fs::remove(other);
    }
    local_node_follows(server.base(), place);
    // No `--from` is given, so the manifest address can only come from the settings just written.
    auto run = korvel(*stand_in, {"update-node"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The notice must be the very end of standard error, after whatever the command itself wrote
    // there.
    EXPECT_TRUE(
        run.err.ends_with("\nA new version of korvel is available: v1.15.72  (you have "
                          "v1.15.71)\nRun `korvel update` to upgrade.\n"))
        << run.err;
    EXPECT_NE(recorded().find(server.base() + "/manifest.json"), std::string::npos)
        << "update-node follows the same manifest";

    // Started directly and not through korvel(), since `update` talks to no node and is given no
    // host, port or token.
    auto dry = platform::run_program(korvel::platform::local_boundary::Program::own(KORVEL_BINARY),
                                     {"update", "--dry-run"},
                                     platform::RunOptions{std::chrono::seconds(60)});
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->exit_code, 0) << dry->err;
    // Only the first line counts here: it names the address taken from the settings, before
    // anything is decided about the release.
    EXPECT_TRUE(dry->out.starts_with("Fetching update manifest from " + server.base() +
                                     "/manifest.json...\n"))
        << dry->out << dry->err;

    // A failed command says nothing of releases.
    auto failed = korvel(*stand_in, {"update-node", "--cluster", "--match-node", "nobody"});
    EXPECT_EQ(failed.err.find("A new version"), std::string::npos) << failed.err;
  }
  // Settings that do not follow releases ask for none, wherever they are.
  std::ofstream(machine_settings())
      << "port = 9178\n[update]\nmanifest_url = \"" << server.base() << "\"\nauto_check = false\n";
  // The last round left the older product's settings in place with `auto_check` on. Once they are
  // gone, the machine's file with `auto_check` off is the only one to be found.
  fs::remove(older_settings());
  auto quiet = korvel(*stand_in, {"update-node"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("A new version"), std::string::npos) << quiet.err;
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
}

// The notice tells of a newer release only: one the same as this program's, or older, is none.
TEST_F(UpdateNode, TheNoticeTellsOfANewerReleaseOnly) {
  std::ofstream(root_ / "rel/korvel-new") << "new cli";
  ReleaseServer server(root_ / "rel", "", root_ / "server.log");
  // Written once, before the loop: the server and its address stay the same while each round puts
  // another manifest behind them.
  local_node_follows(server.base(), user_settings());
  // The program is v1.15.71, so the rows are one step newer, the same, and one step older. Just
  // the first may bring the notice.
  const struct {
    const char* offered;
    bool told;
  } releases[] = {{"1.15.72", true}, {"1.15.71", false}, {"1.15.70", false}};
  for (const auto& release : releases) {
    SCOPED_TRACE(release.offered);
    const std::string version = release.offered;
    // Each round overwrites the manifest of the one before, which is why it is signed anew below.
    std::ofstream(root_ / "rel/manifest.json") << R"({"version":")" + version +
                                                      R"(","artifacts":[
    {"kind":"cli","platform":"windows-x64","filename":"korvel-new","url":"korvel-new",
     "version":")" + version + R"(","sha256":"","size":0,"signatures":[]}]})";
    const std::string sign = std::string(KORVEL_RELEASE_SIGN) + " --manifest " +
                             (root_ / "rel/manifest.json").string() + " --artifacts-dir " +
                             (root_ / "rel").string();
    ASSERT_EQ(std::system(sign.c_str()), 0);
    auto stand_in = node(R"("daemon_self_update_from_url": [
      {"type":"daemon_update_ack","ok":true,"message":"up to date"}])");
    auto run = korvel(*stand_in, {"update-node"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (release.told) {
      // The version can be spelled out because 1.15.72 is the one row with `told` set.
      EXPECT_TRUE(
          run.err.ends_with("\nA new version of korvel is available: v1.15.72  (you have "
                            "v1.15.71)\nRun `korvel update` to upgrade.\n"))
          << run.err;
    } else {
      EXPECT_EQ(run.err.find("A new version"), std::string::npos) << run.err;
    }
    EXPECT_NE(recorded().find(server.base() + "/manifest.json"), std::string::npos)
        << "update-node follows the same manifest";
    // A failed command says nothing of releases.
    auto failed = korvel(*stand_in, {"update-node", "--cluster", "--match-node", "nobody"});
    EXPECT_EQ(failed.err.find("A new version"), std::string::npos) << failed.err;
  }
}

TEST_F(UpdateNode, ACommandEndsWithItsStatusWhileTheReleaseCheckWaitsOnASilentServer) {
  // The check's request is taken and never answered: the command's end stops it.
  SilentListener silent;
  // Port 0 would mean that the listener did not come up, and the check would then be refused at
  // once instead of being kept waiting.
  ASSERT_NE(silent.port(), 0);
  local_node_follows(silent.base());
  auto stand_in = node(R"("daemon_self_update_from_url": [
      {"type":"daemon_update_ack","ok":true,"message":"up to date"}])");
  auto run = korvel(*stand_in, {"update-node"});
  // The command must end well before the sixty-second limit of korvel(), though the check it
  // started gets no answer.
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.status_text() << "\n" << run.err;
  // The update itself is complete: the request went to the node and its answer was printed, with
  // the silent server's address merely passed on.
  EXPECT_EQ(run.out, "Asking daemon to update itself and its CLI from " + silent.base() +
                         "/manifest.json...\ndaemon: up to date\n");
  EXPECT_EQ(run.err.find("A new version"), std::string::npos) << run.err;
}

TEST_F(UpdateNode, ACommandThatFailsAtOnceEndsWithItsStatusWhileTheReleaseCheckIsStarting) {
  // The node cannot be reached, so the program ends while the check's thread is still setting up
  // its HTTP client: nothing of it may run on into the program's exit. Each run is a new chance to
  // meet it at another step.
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  local_node_follows(silent.base());
  // The overlap of exit and start-up depends on timing, so one good run proves little; ten give it
  // more chances to show.
  for (int i = 0; i < 10; ++i) {
    // Nothing listens on the discard port of loopback.
    auto run = platform::run_program(
        korvel::platform::local_boundary::Program::own(KORVEL_BINARY),
        {"--host", "127.0.0.1", "--port", "9", "--token", "tok", "update-node"},
        platform::RunOptions{std::chrono::seconds(60)});
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->timed_out);
    // Status 1 is the plain failure to reach the node; a crash on the way out would give another
    // status. ASSERT stops at the first bad run, and the message tells which one it was.
    ASSERT_EQ(run->exit_code, 1) << "run " << i << ": " << run->status_text() << "\n" << run->err;
  }
}

}  // namespace
}  // namespace korvel::release

// What the doors at the program's boundary promise on every system, met through their headers
// alone: a program is staged beside the one it replaces and put in its place whole, and a stage
// not placed leaves nothing; the kernel names this account as the owner of both ends of its own
// loopback connection and of its listener; the machine's places lie under the test root when one
// is set. The same cases run on Linux and, in the Windows build, under Wine.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/account.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/place_program.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/loopback_probe.h"
#include "platform/machine_places.h"
#include "platform/temporary_folder.h"
#include "tests/support/under_wine.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own in the system's temporary folder, removed at its end.
class PlaceProgramContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random number keeps runs side by side apart. create_directory returns false for a folder
    // that is already there, so a clash stops the test before it uses another run's files.
    root_ = temporary_folder() / ("korvel-place-program-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(root_));
  }
  void TearDown() override {
    // With an error code given, a removal that fails does not throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Binary mode keeps the bytes as they are on Windows too. A file that can't be opened reads as
  // an empty string.
  std::string content(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root_)) {
      found.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no set order; sorted, they can be compared with a
    // written list.
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path root_;
};

TEST_F(PlaceProgramContract, AStagedProgramTakesThePlaceOfTheOldOneWhole) {
  const fs::path target = root_ / "tool";
  // The unnamed stream closes at the end of this statement, so the old bytes are in the file
  // before the stage is made.
  std::ofstream(target, std::ios::binary) << "old program";
  auto stage = local_boundary::StagedProgram::beside(target);
  ASSERT_TRUE(stage.ok()) << stage.error().full_text();
  EXPECT_EQ(stage->target(), target);
  // A rename can replace a file in one step only within a volume, which the same folder ensures.
  EXPECT_EQ(stage->path().parent_path(), target.parent_path()) << "beside it, on its volume";
  EXPECT_NE(stage->path(), target);
  // Two writes show that the second continues the first: "new " and "program" must come out as
  // "new program".
  ASSERT_TRUE(stage->write("new ").ok());
  ASSERT_TRUE(stage->write("program").ok());
  EXPECT_EQ(content(target), "old program") << "nothing is in place before it is placed";
  // The stage is finished, with its access given, before it is placed, so the target's name is not
  // yet involved if this step fails.
  const auto finished = stage->finish(files::FileAccess::owner_writes_others_run);
  ASSERT_TRUE(finished.ok()) << finished.error().full_text();
  const auto placed = stage->place();
  ASSERT_TRUE(placed.ok()) << placed.error().full_text();
  EXPECT_EQ(content(target), "new program");
  EXPECT_EQ(names(), std::vector<std::string>{"tool"}) << "no stage is left beside it";
}

TEST_F(PlaceProgramContract, AStageNotPlacedLeavesNothingAndAMissingFolderIsRefused) {
  const fs::path target = root_ / "tool";
  std::ofstream(target, std::ios::binary) << "old program";
  {
    // Neither finished nor placed: the end of this block ends the stage, and that alone must
    // remove its file.
    auto stage = local_boundary::StagedProgram::beside(target);
    ASSERT_TRUE(stage.ok()) << stage.error().full_text();
    ASSERT_TRUE(stage->write("half of a new one").ok());
    EXPECT_EQ(names().size(), 2u) << "the stage is there while it is written";
  }
  EXPECT_EQ(names(), std::vector<std::string>{"tool"});
  EXPECT_EQ(content(target), "old program");
  // No stage is left by now, so this call has nothing to take and must spare the target.
  local_boundary::StagedProgram::remove_ended_stages(target);
  EXPECT_EQ(names(), std::vector<std::string>{"tool"}) << "the program itself is no stage";

  // The missing folder is reported on making the stage, not at the first write, and the message
  // names the target asked for, not a stage's path.
  const auto nowhere = local_boundary::StagedProgram::beside(root_ / "missing" / "tool");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().message, "staging " + (root_ / "missing" / "tool").string());
}

// What a placement moved aside for a program in use ("{name}.old-{ticks}") goes once nothing runs
// it, and only while a program is whole at its own name; other names are left as they are.
TEST_F(PlaceProgramContract, WhatWasMovedAsideGoesOnlyBesideAWholeProgram) {
  const fs::path target = root_ / "tool";
  // Only the first name is the target's own name, ".old-" and then digits to the end. The others
  // each miss by one thing: no digits, a letter after them, no dash, another program, or a longer
  // program name, "tool.new".
  for (const char* name : {"tool.old-638712345678901234", "tool.old-", "tool.old-12x", "tool.old",
                           "other.old-5", "tool.new.old-7"}) {
    std::ofstream(root_ / name, std::ios::binary) << "kept";
  }
  local_boundary::StagedProgram::remove_moved_aside(target);
  EXPECT_EQ(names().size(), 6u) << "without the program, the moved-aside one may be its only copy";
  std::ofstream(target, std::ios::binary) << "program";
  local_boundary::StagedProgram::remove_moved_aside(target);
  // One name went and "tool" came, so the count is six again as before; only the full list shows
  // which one was removed.
  EXPECT_EQ(names(), (std::vector<std::string>{"other.old-5", "tool", "tool.new.old-7", "tool.old",
                                               "tool.old-", "tool.old-12x"}));
}

// A loopback connection: its own end through the probe's door, its peer accepted by Asio.
struct Connection {
  // Declared first so that it is destroyed last: the acceptor and the peer are built on it and
  // must go before it.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor{context};
  asio::ip::tcp::socket peer{context};
  files::UniqueSocket own_end;

  Connection() {
    // Port 0 lets the system choose a free one, which is read back from the acceptor after the
    // bind.
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor.open(at.protocol());
    acceptor.bind(at);
    acceptor.listen();
    // One thread can connect before it accepts, because the system completes the connection in the
    // listener's queue once listen has been called.
    auto connected =
        connect_loopback(acceptor.local_endpoint().port(), std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(connected.ok()) << connected.error().message;
    // Without a connection the accept below would wait with no end. A constructor can't use
    // ASSERT, so own_end stays invalid and the tests check it before they go on.
    if (!connected.ok()) return;
    own_end = std::move(*connected);
    acceptor.accept(peer);
  }
};

TEST(SocketOwnerContract, TheEndsOfALoopbackConnectionAreTheSystemsOwn) {
  Connection connection;
  ASSERT_TRUE(connection.own_end.valid());
  const auto ends = local_boundary::connection_ends(connection.own_end.get());
  ASSERT_TRUE(ends.ok()) << ends.error().message;
  // Only the address of this endpoint is compared, so its port can be 0.
  const auto loopback = local_boundary::numeric_tcp_endpoint("127.0.0.1", 0);
  ASSERT_TRUE(loopback.has_value());
  // The two sides mirror each other: this end's remote port is the listener's, and its local port
  // is the one the accepted socket sees as its remote.
  EXPECT_EQ(ends->remote.port, connection.acceptor.local_endpoint().port());
  EXPECT_EQ(ends->local.port, connection.peer.remote_endpoint().port());
  EXPECT_EQ(ends->remote.address, loopback->address);
}

TEST(SocketOwnerContract, ThisAccountOwnsBothEndsOfItsLoopbackConnectionAndItsListener) {
  if (korvel::testing::under_wine()) {
    GTEST_SKIP() << "Wine's TCP listing names no process for a connected socket";
  }
  Connection connection;
  ASSERT_TRUE(connection.own_end.valid());
  const auto ends = local_boundary::connection_ends(connection.own_end.get());
  ASSERT_TRUE(ends.ok()) << ends.error().message;
  // The owner is asked for in two ways, by the connected socket itself and then by its pair of
  // ends, local first; both must give the same account.
  const auto peer = local_boundary::peer_socket_owner(connection.own_end.get());
  ASSERT_TRUE(peer.ok()) << peer.error().message;
  EXPECT_EQ(*peer, files::this_account()) << local_boundary::account_text(*peer);
  const auto by_ends = local_boundary::peer_socket_owner(ends->local, ends->remote);
  ASSERT_TRUE(by_ends.ok()) << by_ends.error().message;
  EXPECT_EQ(*by_ends, files::this_account());

  const auto listeners =
      local_boundary::loopback_listener_owners(connection.acceptor.local_endpoint().port());
  ASSERT_TRUE(listeners.ok()) << listeners.error().message;
  // The answer is a list of owners, so this account has to be among them and need not be the only
  // one.
  EXPECT_NE(std::find(listeners->begin(), listeners->end(), files::this_account()),
            listeners->end());
}

TEST(SocketOwnerContract, NoSocketAtAnAddressIsNotFound) {
  // A port nothing listens on: bound a moment, then let go.
  std::uint16_t free_port = 0;
  {
    asio::io_context context;
    asio::ip::tcp::acceptor bound(context, {asio::ip::address_v4::loopback(), 0});
    // Read while the acceptor still holds the port; the end of the block closes it.
    free_port = bound.local_endpoint().port();
  }
  const auto here = local_boundary::numeric_tcp_endpoint("127.0.0.1", free_port);
  const auto there = local_boundary::numeric_tcp_endpoint("127.0.0.1", 9);
  ASSERT_TRUE(here && there);
  // No connection joins these two ends, and that has an error kind of its own, apart from a lookup
  // that failed.
  const auto owner = local_boundary::peer_socket_owner(*here, *there);
  ASSERT_FALSE(owner.ok());
  EXPECT_EQ(owner.error().kind, local_boundary::SocketOwnerError::Kind::not_found);
  // The text is parsed and not resolved, so even "localhost" gives nothing, while the IPv6 form
  // "::1" is taken.
  EXPECT_FALSE(local_boundary::numeric_tcp_endpoint("localhost", 1).has_value())
      << "a name is no numeric address";
  EXPECT_TRUE(local_boundary::numeric_tcp_endpoint("::1", 1).has_value());
}

TEST(MachinePlacesContract, EachPlaceLiesUnderTheTestRootWhenOneIsSet) {
  const std::optional<std::string> before = environment_value("KORVEL_SYSTEM_ROOT");
  // The folder is never created here: the places are compared as paths, without touching the disk.
  const fs::path root = temporary_folder() / "korvel-machine-root";
  ASSERT_TRUE(set_environment_variable("KORVEL_SYSTEM_ROOT", root.string()).ok());
  const std::function<fs::path()> places[] = {
      machine_program_folder, machine_node_settings_file, machine_cutover_journal_folder,
      older_machine_program_folder, older_shared_node_program};
  std::vector<fs::path> seen;
  for (const auto& place : places) {
    const fs::path at = place();
    SCOPED_TRACE(at.string());
    // The relative path is empty when the two share no root, and starts with ".." when the place
    // lies outside: from /a/root, /a/other is ../other.
    const auto inside = at.lexically_relative(root);
    EXPECT_FALSE(inside.empty());
    EXPECT_NE(*inside.begin(), fs::path("..")) << "under the root";
    seen.push_back(at);
  }
  // adjacent_find sees only equal neighbours, so the paths are sorted first to bring duplicates
  // together.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "each a place of its own";
  // A variable that was not set comes back as an empty one. The checks in between are EXPECTs, so
  // a failed one still lets the test reach this line.
  ASSERT_TRUE(set_environment_variable("KORVEL_SYSTEM_ROOT", before.value_or("")).ok());
}

}  // namespace
}  // namespace korvel::platform

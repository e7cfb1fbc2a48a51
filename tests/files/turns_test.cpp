// The turns every writer of a folder the programs own, or of a store whose writers take turns,
// takes: the change sees the file as it is inside the turn, a change that is refused writes
// nothing, and a wait for a turn another holder keeps ends with its owner's pause.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_lock.h"
#include "core/files/folder_turn.h"
#include "core/files/settings_lock.h"
#include "core/files/store_list.h"
#include "core/files/store_turn.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

// A path that can't be opened gives an empty string and no error, so a test that must tell a
// missing file from an empty one has to ask fs::exists as well.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Succeeds at once without sleeping, so a wait given this pause is not ended by its owner.
Status<> go_on(std::chrono::milliseconds) {
  return Unit{};
}
// Fails on its first call, so a wait that has to pause even once ends with this message. A call
// that succeeds with this pause therefore shows that the turn was free.
Status<> owner_ended(std::chrono::milliseconds) {
  return make_error("the program is ending");
}

class Turns : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvel-turns-" + std::to_string(::getpid()));
    // A run that was cut short may have left a folder under the same process id, and the first
    // test counts on there being no config file yet.
    fs::remove_all(root_);
    fs::create_directories(root_ / "config");
    // Both modes are set explicitly to 0700, so they don't depend on the umask the tests run
    // under.
    fs::permissions(root_, fs::perms::owner_all);
    fs::permissions(root_ / "config", fs::perms::owner_all);
    config_ = root_ / "config" / "config.toml";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The result has three outcomes: true when the step's text was written, false when the step gave
  // no text, and an error when the step or the write was refused.
  Result<bool> change(
      const std::function<Result<std::optional<std::string>>(const std::optional<std::string>&)>&
          step,
      LockPause pause = go_on) {
    return change_store_text(stores::kNodeConfig, config_, pause, step);
  }

  fs::path root_;
  fs::path config_;
};

TEST_F(Turns, AChangeIsMadeFromTheTextInsideTheTurnAndWrittenWhole) {
  // Starts as a text, so that finding nullopt afterwards proves the step ran and was told there is
  // no file.
  std::optional<std::string> seen = std::string("unset");
  auto first = change([&](const std::optional<std::string>& text) {
    seen = text;
    return Result<std::optional<std::string>>(std::optional<std::string>("port = 1\n"));
  });
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_TRUE(*first);
  EXPECT_EQ(seen, std::nullopt) << "no file yet";
  // The step dereferences the text unchecked, which relies on the first change having written the
  // file.
  auto second = change([&](const std::optional<std::string>& text) {
    return Result<std::optional<std::string>>(std::optional(*text + "bind = \"x\"\n"));
  });
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_EQ(read_file(config_), "port = 1\nbind = \"x\"\n");
  EXPECT_EQ(fs::status(config_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Turns, ARefusedOrEmptyChangeWritesNothing) {
  ASSERT_TRUE(change([](const std::optional<std::string>&) {
    return Result<std::optional<std::string>>(std::optional<std::string>("port = 1\n"));
  }));
  // A success holding no text means there is nothing to change; it is not a refusal, so the outer
  // result holds and the inner bool is false.
  auto nothing = change([](const std::optional<std::string>&) {
    return Result<std::optional<std::string>>(std::optional<std::string>());
  });
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto refused = change([](const std::optional<std::string>&) {
    return Result<std::optional<std::string>>(make_error("this node is in a cluster"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this node is in a cluster");
  // One byte over stores::kMiB, the smallest text that must be refused for its size.
  auto past = change([](const std::optional<std::string>&) {
    return Result<std::optional<std::string>>(std::optional(std::string(stores::kMiB + 1, 'x')));
  });
  ASSERT_FALSE(past);
  EXPECT_NE(past.error().message.find("nothing was written"), std::string::npos);
  EXPECT_EQ(read_file(config_), "port = 1\n");
}

TEST_F(Turns, AWaitForATurnAnotherHolderKeepsEndsWithItsOwnersPause) {
  // The lock is on the folder that holds the config file, and it stays held to the end of the
  // test. The first check says that the attempt didn't fail, the second that the lock was
  // obtained.
  auto held = try_lock_settings_folder(config_.parent_path());
  ASSERT_TRUE(held && *held);
  auto waited = change(
      [](const std::optional<std::string>&) {
        ADD_FAILURE() << "changed without the turn";
        return Result<std::optional<std::string>>(std::optional<std::string>("lost"));
      },
      owner_ended);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "the program is ending");
  EXPECT_FALSE(fs::exists(config_));

  const fs::path bin = root_ / "bin";
  auto first = take_folder_turn(kLocalNodeProgramFolder, bin, uses::kNodeFolder, go_on);
  ASSERT_TRUE(first && *first) << "a missing folder is made for its use and locked";
  // Both takers are in one process, so the turn has to exclude a second taker there too.
  auto second = take_folder_turn(kLocalNodeProgramFolder, bin, uses::kNodeFolder, owner_ended);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "the program is ending");
  // Dropping the holder must free the turn at once, since the next attempt has a pause that fails.
  first->reset();
  auto third = take_folder_turn(kLocalNodeProgramFolder, bin, uses::kNodeFolder, owner_ended);
  ASSERT_TRUE(third && *third) << "the turn outlived its holder";
}

TEST_F(Turns, AKeptTurnIsRefusedInTheWordsOfItsEntry) {
  EXPECT_EQ(turn_kept(kLocalNodeProgramFolder, "/n", "/n/bin").message,
            "another set-up of /n is under way (/n/bin was kept by another program for 10 s)");
  EXPECT_EQ(turn_kept(kRestoreDatabaseFolder, "/d", "/d").message,
            "another restore of /d is under way (/d was kept by another program for 10 s)");
}

}  // namespace
}  // namespace korvel::files

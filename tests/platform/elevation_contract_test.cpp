// What a run with the administrator's rights promises on every system, met through its header
// alone, where no prompt can be answered here: the asker is named for messages; a start that is
// not let go, or whose stop is ready, asks nothing and runs nothing, and says it was stopped; a
// program that cannot be started is an error. The program is child_words; on Linux the asker is
// a stand-in of the case's own on a PATH of its own, which the case never lets run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "platform/child_process.h"
#include "platform/elevation.h"
#include "platform/environment_variables.h"
#include "platform/temporary_folder.h"
#include "platform/timed_stops.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// A folder of the case's own alone on PATH, holding a stand-in asker that would fail the case
// were it run; PATH as it was at the end.
class ElevationContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = temporary_folder() / ("korvel-elevation-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(folder_));
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path asker = folder_ / std::string(elevation_asker());
#ifndef _WIN32
    std::ofstream(asker) << "#!/bin/sh\necho ran >\"$0.ran\"\nexit 0\n";
    fs::permissions(asker, fs::perms::owner_all, fs::perm_options::replace);
#endif
    path_ = environment_value("PATH");
    ASSERT_TRUE(set_environment_variable("PATH", folder_.string()));
  }
  void TearDown() override {
    (void)set_environment_variable("PATH", path_.value_or(""));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool asker_ran() const {
    return fs::exists(folder_ / (std::string(elevation_asker()) + ".ran"));
  }
  fs::path folder_;

 private:
  std::optional<std::string> path_;
};

TEST_F(ElevationContract, AStartNotLetGoOrStoppedAsksNothingAndRunsNothing) {
  EXPECT_FALSE(elevation_asker().empty());
  bool asked = false;
  const auto refused = run_elevated(KORVEL_CHILD_WORDS, {"--words", "x"}, {}, [&] {
    asked = true;
    return false;
  });
  ASSERT_TRUE(refused.ok()) << refused.error().full_text();
  EXPECT_TRUE(asked) << "whether it may start is asked at its start";
  EXPECT_TRUE(refused->run.stopped);
  EXPECT_FALSE(refused->run.exit_code.has_value()) << refused->run.status_text();

  const TimedStop stop = TimedStop::make();
  ASSERT_TRUE(stop.valid());
  stop.ready_at(std::chrono::steady_clock::time_point{});
  RunOptions stopped;
  stopped.stop = stop.token();
  const auto ended = run_elevated(KORVEL_CHILD_WORDS, {"--words", "x"}, stopped);
  ASSERT_TRUE(ended.ok()) << ended.error().full_text();
  EXPECT_TRUE(ended->run.stopped);
  EXPECT_FALSE(ended->run.exit_code.has_value()) << ended->run.status_text();
  EXPECT_FALSE(asker_ran());
}

TEST_F(ElevationContract, AProgramThatCannotBeStartedIsAnError) {
  fs::remove(folder_ / std::string(elevation_asker()));
  const auto missing = run_elevated(folder_ / "no-such-program", {});
  EXPECT_FALSE(missing.ok()) << "neither the asker nor the program is there";
}

}  // namespace
}  // namespace korvel::platform

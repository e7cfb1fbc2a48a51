// A program run with the administrator's rights: what the asking program's end says of its
// prompt, and an asker that cannot be found. A stand-in pkexec on PATH runs what it is handed.
#include "platform/elevation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

class Elevation : public ::testing::Test {
 public:
  void SetUp() override {
    char made[] = "/tmp/korvel-elevation-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    root_ = made;
    const char* path = std::getenv("PATH");
    if (path) path_ = path;
  }
  void TearDown() override {
    if (path_) {
      ::setenv("PATH", path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    fs::remove_all(root_);
  }

  // The stand-in asker in a folder of its own, alone on PATH.
  void put_asker_on_path() const {
    const fs::path asker = root_ / "pkexec";
    std::ofstream(asker) << "#!/bin/sh\nexec \"$@\"\n";
    fs::permissions(asker, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("PATH", root_.c_str(), 1);
  }

  fs::path root_;
  std::optional<std::string> path_;
};

TEST_F(Elevation, TheAskersEndTellsThePrompt) {
  put_asker_on_path();
  struct Case {
    const char* script;
    ElevationPrompt prompt;
    int exit_code;
  } cases[] = {
      {"exit 0", ElevationPrompt::granted, 0},
      {"exit 3", ElevationPrompt::granted, 3},
      {"exit 126", ElevationPrompt::dismissed, 126},
      {"exit 127", ElevationPrompt::not_answered, 127},
  };
  for (const Case& c : cases) {
    auto ended = run_elevated("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(ended) << c.script << ": " << ended.error().full_text();
    EXPECT_EQ(ended->prompt, c.prompt) << c.script;
    EXPECT_EQ(ended->run.exit_code, c.exit_code) << c.script;
  }
  EXPECT_EQ(elevation_asker(), "pkexec");
}

TEST_F(Elevation, TheProgramGetsItsArgumentsAsWords) {
  put_asker_on_path();
  auto ended = run_elevated("/bin/echo", {"two words", "$HOME", "; exit 9"});
  ASSERT_TRUE(ended) << ended.error().full_text();
  EXPECT_EQ(ended->prompt, ElevationPrompt::granted);
  EXPECT_EQ(ended->run.out, "two words $HOME ; exit 9\n");
  EXPECT_TRUE(ended->output_kept);
  // On the caller's own streams nothing is kept: an empty output tells nothing of what it said.
  RunOptions own_streams;
  own_streams.inherit_stdio = true;
  auto talked = run_elevated("/bin/true", {}, own_streams);
  ASSERT_TRUE(talked) << talked.error().full_text();
  EXPECT_FALSE(talked->output_kept);
}

TEST_F(Elevation, NoAskerOnThePathIsAnErrorAndRunsNothing) {
  ::setenv("PATH", root_.c_str(), 1);
  const fs::path mark = root_ / "ran";
  auto ended = run_elevated("/bin/touch", {mark.string()});
  EXPECT_FALSE(ended);
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
}  // namespace korvel::platform

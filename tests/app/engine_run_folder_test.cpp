// The web engine's folder of a run: the link to the Wayland display made in it, and the folder
// removed with all the engine made in it, what a link there leads to left alone.

#include "app/shell/gtk/engine_run_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel::app::engine {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A machine's folder of its own for each case ("machine"), with the runtime folder in it
// ("machine/run", 0700) holding the compositor's socket's stand-in ("wayland-0").
class EngineRunFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvel-engine-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    machine_ = pattern;
    runtime_ = machine_ / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    write_file(runtime_ / "wayland-0", "the compositor");
  }
  void TearDown() override { fs::remove_all(machine_); }

  fs::path machine_;
  fs::path runtime_;
};

TEST_F(EngineRunFolderTest, TheRunsFolderGoesWithAllTheEngineMadeAndWhatItsLinksLeadToStays) {
  const fs::path outside = machine_ / "outside";
  fs::create_directory(outside);
  write_file(outside / "kept", "kept");
  auto made = EngineRunFolder::make(runtime_, "wayland-0");
  ASSERT_TRUE(made) << made.error().full_text();
  const fs::path path = (*made)->path();
  EXPECT_EQ(path, runtime_ / ("korvel-engine." + std::to_string(::getpid())));
  EXPECT_EQ(fs::read_symlink(path / "wayland-0"), runtime_ / "wayland-0");
  EXPECT_EQ(read_file(path / "wayland-0"), "the compositor");
  // As the engine leaves it: its bus proxy's socket, its sandbox's folders, and a link out.
  fs::create_directories(path / "webkitgtk");
  write_file(path / "webkitgtk" / "bus-proxy-ABC123", "");
  const fs::path sandbox = path / ".flatpak" / ("webkit-" + std::to_string(::getpid()) + "-0");
  fs::create_directories(sandbox);
  write_file(sandbox / "info", "[Application]\n");
  write_file(sandbox / "bwrapinfo.json", "{}\n");
  fs::create_directory_symlink(outside, sandbox / "out");

  const auto removal = (*made)->removal();
  EXPECT_EQ(removal(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(removal(), std::vector<std::string>{});
  made->reset();
  EXPECT_EQ(names_in(runtime_), std::vector<std::string>{"wayland-0"});
  EXPECT_EQ(read_file(runtime_ / "wayland-0"), "the compositor");
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"kept"});
}

// A display's name that is no plain name of the runtime folder makes no link anywhere: the make
// is refused, and the run's folder goes.
TEST_F(EngineRunFolderTest, AWaylandNameThatIsNoPlainNameMakesNoLinkAndTheRunsFolderGoes) {
  for (const char* named : {"../wayland-0", "sub/wayland-0", ".."}) {
    SCOPED_TRACE(named);
    auto made = EngineRunFolder::make(runtime_, named);
    ASSERT_FALSE(made);
    const std::string words = made.error().full_text();
    const std::string run = (runtime_ / ("korvel-engine." + std::to_string(::getpid()))).string();
    EXPECT_EQ(words.rfind(
                  std::string("cannot name the Wayland display ") + named + " in " + run + ": ", 0),
              0u)
        << words;
    EXPECT_EQ(names_in(runtime_), std::vector<std::string>{"wayland-0"});
    EXPECT_EQ(names_in(machine_), std::vector<std::string>{"run"});
  }
}

}  // namespace
}  // namespace korvel::app::engine

// The local node's and the update folder's parts that need no node: a local CLI that never ends
// is cut off at its bound with the text the user sees, and artifact names from outside become
// file names only when they are plain.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/local_node/local_cli.h"
#include "app/state/app_log.h"
#include "app/update/update_folder.h"
#include "util/files/private_temp.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LocalCli, AHangingRunIsCutOffAtItsBound) {
  auto folder = files::create_private_temp_dir(fs::temp_directory_path(), "korvel-cli-test");
  ASSERT_TRUE(folder) << folder.error().full_text();
  const fs::path cli = *folder / "korvel";
  {
    std::ofstream script(cli);
    script << "#!/bin/sh\nexec sleep 60\n";
  }
  ::chmod(cli.c_str(), 0700);
  AppLog log;
  const auto began = std::chrono::steady_clock::now();
  auto ran = run_local_cli(cli, {"local-node", "setup"}, "Setting up the local node", log, 1s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message,
            "Setting up the local node failed: the bundled korvel CLI did not finish within 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_EQ(kLocalCliLimit, 120s);
  fs::remove_all(*folder);
}

TEST(UpdateFolder, OnlyPlainArtifactNamesBecomeFiles) {
  const fs::path folder = "/updates";
  const std::pair<std::string_view, const char*> refused[] = {
      {"..", "invalid artifact filename: \"..\""},
      {".", "invalid artifact filename: \".\""},
      {"", "invalid artifact filename: \"\""},
      {"a/b.exe", "invalid artifact filename: \"a/b.exe\""},
      {"a\\b.exe", "invalid artifact filename: \"a\\\\b.exe\""},
      {"/setup.exe", "invalid artifact filename: \"/setup.exe\""},
  };
  for (const auto& [name, text] : refused) {
    auto path = artifact_file_path(folder, name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error().message, text);
  }
  auto path = artifact_file_path(folder, "setup.exe");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder / "setup.exe");
}

}  // namespace
}  // namespace korvel::app

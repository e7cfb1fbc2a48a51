#pragma once

// What the tests of programs met by another account (uid 65534) share: a folder of the test's
// own, removed at its end, where files and folders are made as that account or the user would
// leave them. Making another account's files needs root: a test that does states it
// (KORVEL_TEST_NEEDS_ROOT). What the fixture makes root's is the caller's own where the caller is
// not root, which the programs trust alike, so that the other tests run for every account.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/root_needs.h"

namespace korvel::platform::local_boundary::account_testing {

inline constexpr uid_t kOther = 65534;

class OtherAccountFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-programs-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder(root_, 0, 0755);
  }
  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // `path` (made with the folders above it), owned by `owner` (root: the caller, where it is not
  // root) and of `mode`.
  static std::filesystem::path folder(const std::filesystem::path& path, uid_t owner, mode_t mode) {
    if (owner == 0) owner = ::geteuid();
    std::filesystem::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  std::filesystem::path root_;
};

}  // namespace korvel::platform::local_boundary::account_testing

#pragma once

// What the door's tests share: the other account they play (uid 65534), a fresh folder of their
// own for each test, files written and read back byte for byte, and a child process for a call
// that might wait on what it meets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/files/posix_access.h"
#include "tests/files/access_list_text.h"
#include "tests/support/child_end.h"

namespace korvel::files::door_testing {

namespace fs = std::filesystem;
inline constexpr uid_t kOther = 65534;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Only root (the tests' namespaces) may give a file to another account.
inline bool may_give_away() {
  return ::geteuid() == 0;
}

inline void give_away(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0) << path;
}

inline fs::path make_folder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

// Gives what `path` names the POSIX access list `text` (access_list_text.h), as setfacl does: the
// mode's group bits become its mask. `list` is posix::kAccessList or posix::kDefaultList.
inline void set_access_list(const fs::path& path, std::string_view text,
                            const char* list = posix::kAccessList) {
  const std::string bytes = testing::access_list_bytes_of(text);
  ASSERT_EQ(::lsetxattr(path.c_str(), list, bytes.data(), bytes.size(), 0), 0)
      << path << ": " << std::strerror(errno);
}

// Runs `body` in a child, which must end with status 0 within a few seconds: a call that waits on
// a FIFO fails the test instead of hanging it. The child inherits the failures seen so far: only
// its own count.
inline void in_child(const std::function<void()>& body) {
  const bool failed_before = ::testing::Test::HasFailure();
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(::testing::Test::HasFailure() && !failed_before ? 1 : 0);
  }
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
  EXPECT_FALSE(end.timed_out) << "the call waited";
  EXPECT_EQ(end.status, std::optional<int>(0)) << korvel::testing::describe(end);
}

// A folder of the test's own under /tmp (mode 0755, so that another account may look in), removed
// with all it holds at the test's end.
class DoorFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvel-door-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder(const std::string& name, mode_t mode) { return make_folder(root_ / name, mode); }

  fs::path root_;
};

}  // namespace korvel::files::door_testing

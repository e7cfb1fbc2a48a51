// Lines appended to a held file stay whole lines when a write stops inside one (a full disk, here
// a file size limit): the cut line is taken back, and lines written before it are kept.
#include "platform/appended_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/files/handle_linux.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// A log file held open for appending, in a folder of its own; writes past `limit` bytes fail.
class AppendedLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char made[] = "/tmp/korvel-appended-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    root_ = made;
    fd_ = ::open((root_ / "log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before_), 0);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void limit_to(rlim_t bytes) {
    rlimit small = before_;
    small.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  std::size_t append(std::string_view lines) {
    return append_whole_lines(files::handle_of_fd(fd_), lines);
  }
  std::string content() const {
    std::ifstream in(root_ / "log", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path root_;
  int fd_ = -1;
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(AppendedLines, AWriteCutInsideALineTakesThatLineBackAndKeepsTheWholeOnes) {
  struct Case {
    const char* name;
    std::string earlier;  // already in the file
    rlim_t limit;
    std::string lines;
    std::size_t kept;
    std::string after;
  };
  const Case cases[] = {
      {"all written", "", 100, "one\ntwo\n", 8, "one\ntwo\n"},
      {"cut in the second line", "", 6, "one\ntwo\n", 4, "one\n"},
      {"cut in the first line", "", 2, "one\ntwo\n", 0, ""},
      {"cut after a whole line", "", 4, "one\ntwo\n", 4, "one\n"},
      {"nothing written", "full\n", 5, "one\n", 0, "full\n"},
      {"earlier lines left alone", "old\n", 9, "one\ntwo\n", 4, "old\none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::write(fd_, c.earlier.data(), c.earlier.size()),
              static_cast<ssize_t>(c.earlier.size()));
    limit_to(c.limit);
    EXPECT_EQ(append(c.lines), c.kept);
    ::setrlimit(RLIMIT_FSIZE, &before_);
    EXPECT_EQ(content(), c.after);
  }
}

}  // namespace
}  // namespace korvel::platform

// A partial file a command registered is left by none of its ends: the guard's end, a finished
// file kept, a second signal that ends the process at once, and the end past the grace of a
// signal that the command's thread never took.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/scope/command_ending.h"
#include "client/scope/partial_file.h"
#include "tests/support/child_end.h"

namespace korvel::scope {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("korvel-partial-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_some(const fs::path& path) {
  std::ofstream(path) << "half of a program image";
}

TEST(PartialFile, TheGuardsEndRemovesTheFileUnlessItWasFinished) {
  const fs::path dir = fresh_dir("guard");
  struct Case {
    const char* name;
    bool finished;
    bool left;
  };
  for (const Case& c : {Case{"an end before the file is whole", false, false},
                        Case{"a file finished and kept", true, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "korveld.new";
    {
      PartialFile partial(path);
      write_some(path);
      if (c.finished) partial.finished();
    }
    EXPECT_EQ(fs::exists(path), c.left);
    fs::remove(path);
  }
  fs::remove_all(dir);
}

// The file is removed from the folder it was registered in: a folder another account swaps in at
// the path meanwhile keeps what it holds.
TEST(PartialFile, ItIsRemovedFromTheFolderItWasRegisteredIn) {
  const fs::path dir = fresh_dir("swap");
  const fs::path stage = dir / "stage";
  fs::create_directory(stage);
  {
    PartialFile partial(stage / "korveld.new");
    write_some(stage / "korveld.new");
    fs::rename(stage, dir / "moved");
    fs::create_directory(stage);
    std::ofstream(stage / "korveld.new") << "another's";
  }
  EXPECT_FALSE(fs::exists(dir / "moved" / "korveld.new"));
  EXPECT_TRUE(fs::exists(stage / "korveld.new"));
  fs::remove_all(dir);
}

// The second signal ends the process from its handler: the partial file of the copy still being
// written goes with it, and the status is the signal's.
TEST(PartialFile, ASecondSignalDuringTheCopyRemovesIt) {
  const fs::path dir = fresh_dir("signal");
  for (int signal : ending_signals()) {
    SCOPED_TRACE(signal);
    const fs::path path = dir / "korveld.new";
    const fs::path other = dir / "korvel.new";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto ending = CommandEnding::install();
      if (!ending) ::_exit(90);
      PartialFile partial(path);
      PartialFile second(other);
      write_some(path);
      write_some(other);
      ::raise(signal);  // the first: the command is ending, the copy goes on
      if (!fs::exists(path)) ::_exit(91);
      ::raise(signal);  // the second ends the process here
      ::_exit(92);
    }
    testing::expect_exit(testing::reap_within(child, std::chrono::seconds(10)),
                         signal_status(signal), "the copying child");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(other));
  }
  fs::remove_all(dir);
}

// A thread that waits where no signal reaches it (a call on a file system that stopped answering)
// is stood in for by one that blocks the ending signals: the signal sent to the process waits for
// a thread, the watchdog takes it, and past the grace the process ends with the signal's status,
// its partial file gone.
TEST(PartialFile, TheGraceEndsACommandWhoseThreadNeverTakesTheSignal) {
  const fs::path dir = fresh_dir("grace");
  const fs::path path = dir / "korveld.new";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto ending = CommandEnding::install();
    if (!ending) ::_exit(90);
    PartialFile partial(path);
    write_some(path);
    sigset_t endings;
    sigemptyset(&endings);
    for (int signal : ending_signals()) sigaddset(&endings, signal);
    ::pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    ::kill(::getpid(), SIGTERM);
    // Longer than the settle and the grace together, in steps that a taken signal cuts short.
    for (int step = 0; step < 100; ++step) {
      const timespec pause{0, 50'000'000};
      ::nanosleep(&pause, nullptr);
    }
    ::_exit(command_is_ending() ? 91 : 92);
  }
  const auto since = std::chrono::steady_clock::now();
  testing::expect_exit(testing::reap_within(child, std::chrono::seconds(10)),
                       signal_status(SIGTERM), "the child whose thread never takes the signal");
  EXPECT_GE(std::chrono::steady_clock::now() - since, kEndingGrace);
  EXPECT_FALSE(fs::exists(path));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel::scope

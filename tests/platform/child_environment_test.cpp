// What a child is given of this program's environment, by its declaration.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/program_lookup.h"
#include "tests/support/child_end.h"

namespace korvel::platform::local_boundary {
namespace {

// Checks the environment first as a computed list, then in a started child, and last checks when
// such a child ends. The first and third tests pass a made-up list to child_environment, so the
// variables of the machine running them play no part. The second sets real variables and reads
// back what a shell prints. The last starts a process through start_child and watches it by its id
// alone.
const std::vector<std::string> kGiven{
    "HOME=/home/u",          "KORVEL_TOKEN=cli-token", "OLMET_TOKEN=older-token",
    "KORVEL_UPDATE_TOKEN=u", "KORVEL_PROFILE=work",    "OLMETD_PORT=9178",
    "INVOCATION_ID=abc",     "PATH=/a::b:.:/c:",       "LANG=C.UTF-8"};

TEST(ChildEnvironment, EachDeclarationGivesItsShareAndNeverAnUndeclaredSecret) {
  struct Case {
    const char* what;
    ChildEnvironment declared;
    std::vector<std::string> expected;
  };
  // The lists are compared in order, so what is kept must stay in the order of kGiven. PATH is
  // cleaned in every case, even for a wrapper's program: "/a::b:.:/c:" splits into /a, empty, b,
  // ".", /c and empty, and only the absolute /a and /c remain.
  const std::vector<Case> cases{
      {"a tool of the programs: settings, no secret",
       {},
       {"HOME=/home/u", "KORVEL_PROFILE=work", "OLMETD_PORT=9178", "INVOCATION_ID=abc",
        "PATH=/a:/c", "LANG=C.UTF-8"}},
      {"a child declared to receive the token",
       {.secrets_received = {"KORVEL_TOKEN"}},
       {"HOME=/home/u", "KORVEL_TOKEN=cli-token", "KORVEL_PROFILE=work", "OLMETD_PORT=9178",
        "INVOCATION_ID=abc", "PATH=/a:/c", "LANG=C.UTF-8"}},
      {"a node: none of the product's variables",
       node_environment(),
       {"HOME=/home/u", "PATH=/a:/c", "LANG=C.UTF-8"}},
      {"a program run in a wrapper's place: what the wrapper was given",
       {.product = ProductVariables::handed_on},
       {"HOME=/home/u", "KORVEL_TOKEN=cli-token", "OLMET_TOKEN=older-token",
        "KORVEL_UPDATE_TOKEN=u", "KORVEL_PROFILE=work", "OLMETD_PORT=9178", "INVOCATION_ID=abc",
        "PATH=/a:/c", "LANG=C.UTF-8"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_environment(c.declared, kGiven), c.expected) << c.what;
  }
}

TEST(ChildEnvironment, AStartedChildHoldsNoSecretOfThisProgram) {
  ::setenv("KORVEL_TOKEN", "cli-token-in-the-parent", 1);
  ::setenv("OLMET_TOKEN", "older-token-in-the-parent", 1);
  // The variables are unset before any assertion, because a failed ASSERT returns at once and
  // would leave them set for later tests in this process.
  auto ran = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"), {"-c", "env"});
  ::unsetenv("KORVEL_TOKEN");
  ::unsetenv("OLMET_TOKEN");
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_TRUE(ran->success()) << ran->status_text();
  // Both values end in this text, so one search covers both tokens.
  EXPECT_EQ(ran->out.find("token-in-the-parent"), std::string::npos) << ran->out;
  // Shows that the listing was really printed; an empty output would pass the search above.
  EXPECT_NE(ran->out.find("PATH="), std::string::npos);
}

// A program that finds further programs by name for a library (the desktop's handler) keeps only
// the entries of PATH no other account may fill.
TEST(ChildEnvironment, AHandlerGetsOnlyTheFoldersOfPathNoOtherAccountMayFill) {
  const std::filesystem::path open =
      std::filesystem::temp_directory_path() / ("korvel-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(open);
  // Set explicitly, since the umask usually takes write access for others away from a new folder.
  std::filesystem::permissions(open, std::filesystem::perms::all);
  const std::vector<std::string> given{"HOME=/home/u", "KORVEL_TOKEN=cli-token",
                                       "PATH=" + open.string() + ":/usr/bin:.:/no/such:/bin"};
  // The folder must still exist here, or its entry could be dropped for being missing, as /no/such
  // is, and not for being open to others.
  const auto handed = child_environment({.search_path = PathEntries::of_checked_folders}, given);
  std::filesystem::remove(open);
  EXPECT_EQ(handed, (std::vector<std::string>{"HOME=/home/u", "PATH=/usr/bin:/bin"}));
}

// A child declared to end with the thread that started it is killed when that thread ends (here
// by returning, while this program goes on); one on its own outlives it.
TEST(ChildEnd, AChildTiedToItsStartingThreadEndsWithThatThread) {
  struct Case {
    const char* what;
    ChildEnd end;
    std::optional<int> signal;  // how it ended once its starter did; none: it still runs
  };
  const std::vector<Case> cases{
      {"on its own", ChildEnd::on_its_own, std::nullopt},
      {"with the starting thread", ChildEnd::with_the_starting_thread, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays -1 if the start fails: the ASSERT inside the lambda leaves only the lambda, so the
    // check after the join has to end the test.
    pid_t pid = -1;
    std::thread starter([&] {
      auto started = start_child({
          .program = Program::own("/bin/sleep"),
          .arguments = {"30"},
          .environment = {},
          .streams = {ChildStream::null(), ChildStream::null(), ChildStream::null()},
          .folder = std::nullopt,
          .group = ChildGroup::own_group,
          .end = c.end,
      });
      ASSERT_TRUE(started) << started.error().reason();
      // Only the number outlives the lambda; the handle is destroyed on return, which must not end
      // the child that is on its own.
      pid = static_cast<pid_t>(started->id().number());
    });
    starter.join();
    ASSERT_GT(pid, 0);
    // Both waits are shorter than the 30 seconds of sleep, so an end seen here is not the program
    // finishing by itself.
    const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(c.signal ? 10 : 1));
    if (c.signal) {
      EXPECT_EQ(end.signal, c.signal) << korvel::testing::describe(end);
    } else {
      EXPECT_TRUE(end.timed_out) << "it ran on: " << korvel::testing::describe(end);
    }
  }
}

}  // namespace
}  // namespace korvel::platform::local_boundary

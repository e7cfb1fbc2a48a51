// A process that is not this program's child is asked to end, or ended at once, through the
// platform; and the door's question whether a run has ended is the system's answer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/proc_stat.h"
#include "core/files/run_identity.h"
#include "core/files/run_temporary.h"
#include "platform/processes.h"
#include "tests/support/child_end.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/root_needs.h"

namespace korvel::platform {
namespace {

// A child that waits for a signal; one that ignores SIGTERM when asked, from before this returns.
pid_t waiting_child(bool ignores_term) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignores_term) ::signal(SIGTERM, SIG_IGN);
    ::close(ready[0]);
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The child's end of the pipe closes once its signal is set (or it has ended).
  char byte = 0;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  return pid;
}

// The process numbered `pid` as the list shows it; one of that number alone where none has it.
ProcessEntry listed(pid_t pid) {
  auto entry = read_process(files::ProcessId(pid));
  EXPECT_TRUE(entry) << "process " << pid << " is not listed";
  if (entry) return *entry;
  ProcessEntry none;
  none.pid = files::ProcessId(pid);
  return none;
}

// A number alone, read from no list.
ProcessEntry numbered(files::ProcessId pid) {
  ProcessEntry entry;
  entry.pid = pid;
  return entry;
}

TEST(ProcessEnd, AProcessIsAskedToEndOrEndedAtOnce) {
  struct Case {
    const char* what;
    bool ignores_term;
    EndRequest how;
    int signal;  // the signal that ends it
  };
  const Case cases[] = {
      {"asked", false, EndRequest::ask, SIGTERM},
      {"forced past an ignored request", true, EndRequest::force, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = waiting_child(c.ignores_term);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(files::run_has_ended({files::ProcessId(pid), std::nullopt}));
    end_process(listed(pid), c.how);
    const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, std::optional<int>(c.signal)) << korvel::testing::describe(end);
    // Reaped, it is gone: the door takes what its run left for an ended run's.
    EXPECT_TRUE(files::run_has_ended({files::ProcessId(pid), std::nullopt}));
  }
}

TEST(ProcessEnd, AnOwnProcessIsAskedThenForcedAndItsEndIsSeenUnreaped) {
  struct Case {
    const char* what;
    bool ignores_term;
    int signal;  // the signal that ends it
  };
  const Case cases[] = {
      {"it ends when asked", false, SIGTERM},
      {"it ignores the ask and is forced after the grace", true, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = waiting_child(c.ignores_term);
    ASSERT_GT(pid, 0);
    const ProcessEntry found = listed(pid);
    // Its end is seen while it waits to be reaped, here by this test.
    EXPECT_TRUE(end_own_process(found, std::chrono::seconds(2)));
    const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, std::optional<int>(c.signal)) << korvel::testing::describe(end);
    // Reaped, no process has its number: it has gone.
    EXPECT_TRUE(end_own_process(found, std::chrono::milliseconds(10)));
  }
  // The system's first process is never sent a request, whoever may send it one.
  EXPECT_FALSE(end_own_process(listed(1), std::chrono::milliseconds(10)));
  EXPECT_FALSE(files::run_has_ended({files::ProcessId(1), std::nullopt}));
}

// What the list said of the process at the number: it ran as another account, or another
// program (one exec'd since), than it does now. It is not the process found, which has gone: the
// one running is sent nothing, and ended as it is found now.
TEST(ProcessEnd, AProcessFoundRunningOtherwiseThanNowIsGoneAndSentNothing) {
  const pid_t pid = waiting_child(false);
  ASSERT_GT(pid, 0);
  const ProcessEntry found = listed(pid);
  struct Case {
    const char* what;
    ProcessEntry entry;
  };
  std::vector<Case> cases{{"as another account", found}, {"another program", found}};
  cases[0].entry.real_account = files::account_of_uid(::getuid() + 1);
  cases[1].entry.program = found.program + "-another";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(end_own_process(c.entry, std::chrono::milliseconds(10)));
    end_process(c.entry, EndRequest::force);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the running one was sent an end";
  }
  EXPECT_TRUE(end_own_process(found, std::chrono::seconds(2)));
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
  EXPECT_EQ(end.signal, std::optional<int>(SIGTERM)) << korvel::testing::describe(end);
}

TEST(ProcessEnd, ALiveProcessHasNotEndedAndIdZeroEndsNothing) {
  // The first process of the namespace runs, whoever's it is.
  EXPECT_FALSE(files::run_has_ended({files::ProcessId(1), std::nullopt}));
  // Process id 0 names no process to end: nothing is sent to this process group.
  end_process(numbered(files::ProcessId(0)), EndRequest::force);
  SUCCEED();
}

TEST(ProcessEnd, ANumberNoProcessCanHaveEndsNothingEvenWhereItsLowBitsNameOne) {
  const pid_t pid = waiting_child(false);
  ASSERT_GT(pid, 0);
  // Cut to a process id's width, this number would be the child's.
  const files::ProcessId past_any_process((std::int64_t{1} << 32) + pid);
  EXPECT_FALSE(process_exists(past_any_process));
  EXPECT_FALSE(read_process(past_any_process));
  ProcessEntry past = listed(pid);
  past.pid = past_any_process;
  end_process(past, EndRequest::force);
  EXPECT_FALSE(end_own_process(past, std::chrono::milliseconds(10)));
  EXPECT_FALSE(process_working_dir(past_any_process));
  EXPECT_TRUE(process_exists(files::ProcessId(pid)));
  EXPECT_FALSE(files::run_has_ended({files::ProcessId(pid), std::nullopt}));
  end_process(listed(pid), EndRequest::force);
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.signal, std::optional<int>(SIGKILL)) << korvel::testing::describe(end);
}

// What the scenario below ends with.
enum Outcome : int {
  kAllHeld = 0,
  kNoNamespace = korvel::testing::kNoPidNamespace,
  kNumberNotTaken = 78,  // the second process was not given the first one's number
  kFirstNotListed = 10,
  kFirstNotGone = 11,
  kSecondSignalled = 12,
  kSecondNotEnded = 13,
  kSecondEndedOtherwise = 14,
};

// The first process of a pid namespace of its own (its /proc its own): a process is found and
// ended and reaped, another is made to take its number, and the first one's end is asked for.
int reuse_scenario() {
  const pid_t first = waiting_child(false);
  const auto found = read_process(files::ProcessId(first));
  if (!found) return kFirstNotListed;
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  // A start a clock tick (of 100 a second) later than the first one's.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (!korvel::testing::next_process_takes(first)) return kNoNamespace;
  const pid_t second = waiting_child(false);
  if (second != first) return kNumberNotTaken;
  if (!end_own_process(*found, std::chrono::milliseconds(10))) return kFirstNotGone;
  end_process(*found, EndRequest::force);
  if (ProcessHold::of(*found).end(EndRequest::force) != EndSent::gone) return kFirstNotGone;
  if (::waitpid(second, nullptr, WNOHANG) != 0) return kSecondSignalled;
  const auto now = read_process(files::ProcessId(second));
  if (!now || !end_own_process(*now, std::chrono::seconds(5))) return kSecondNotEnded;
  int status = 0;
  if (::waitpid(second, &status, 0) != second || !WIFSIGNALED(status) ||
      WTERMSIG(status) != SIGTERM) {
    return kSecondEndedOtherwise;
  }
  return kAllHeld;
}

TEST(ProcessEnd, AProcessFoundEndedAndReapedIsGoneAndTheOneGivenItsNumberIsSentNothing) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(korvel::testing::in_own_pid_namespace(reuse_scenario));
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(30));
  ASSERT_TRUE(end.status) << korvel::testing::describe(end);
  if (*end.status == kNoNamespace) GTEST_SKIP() << "no user and pid namespace for this account";
  EXPECT_EQ(*end.status, kAllHeld)
      << "10: the first not listed, 11: the first not gone, 12: the second signalled, 13: the "
         "second not ended, 14: the second ended otherwise, 78: the number not taken";
}

// A process of another account holds its number for whoever asks: to uid 65534 this test's own
// process (root's) is a number in use, and a run named by its id alone that has not ended.
TEST(ProcessEnd, AnotherAccountsProcessHoldsItsNumberForWhoeverAsks) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const files::ProcessId asked(::getpid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    if (!files::process_number_in_use(asked)) ::_exit(3);
    if (files::run_has_ended({asked, std::nullopt})) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: not uid 65534, 3: the number taken as free, 4: the run taken as ended";
}

// An ended process its parent has yet to reap still holds its number: a run named by the id alone
// (an earlier release's name) is judged by that number, while one named with its start has ended.
TEST(ProcessEnd, AnEndedProcessNotYetReapedHoldsItsNumber) {
  const pid_t child = waiting_child(false);
  ASSERT_GT(child, 0);
  const files::ProcessId pid(child);
  const auto start = files::start_of_process(pid);
  ASSERT_TRUE(start);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Ended once its stat line says so; not reaped until waitpid below.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (files::start_of_process(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(files::start_of_process(pid)) << "an ended process holds nothing";
  EXPECT_TRUE(files::run_has_ended({pid, start}));
  EXPECT_TRUE(files::process_number_in_use(pid));
  EXPECT_FALSE(files::run_has_ended({pid, std::nullopt}));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(files::process_number_in_use(pid));
  EXPECT_TRUE(files::run_has_ended({pid, std::nullopt}));
}

// A process's start is the 22nd field of its stat line, counted after the last parenthesis, since
// its name, in parentheses, may hold blanks and parentheses of its own; its state is the field
// after that parenthesis.
TEST(ProcessEnd, AStatLinesFieldsAreCountedAfterTheNamesLastParenthesis) {
  const std::string fields = " S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 918273 1 2";
  for (const char* name : {"(korvel)", "(a) Z (b)", "(x) 1 2 3)", "()"}) {
    SCOPED_TRACE(name);
    const std::string line = std::string("4242 ") + name + fields;
    EXPECT_EQ(files::start_time_in_proc_stat(line), 918273u);
    EXPECT_FALSE(files::zombie_in_proc_stat(line));
  }
  EXPECT_TRUE(files::zombie_in_proc_stat("4242 (a) S (b) Z 1 4242"));
  EXPECT_FALSE(files::start_time_in_proc_stat("4242 (korvel) S 1 2 3"));
  EXPECT_FALSE(files::start_time_in_proc_stat("4242 korvel S 1"));
}

// A sweep of the claims of ended runs removes this account's files alone: another account's claim
// in the user's folder, of a run that ended, is kept.
TEST(ProcessEnd, ASweepOfClaimsKeepsAnotherAccountsClaim) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  namespace fs = std::filesystem;
  const fs::path place =
      fs::temp_directory_path() / ("korvel-claims-of-another-" + std::to_string(::getpid()));
  fs::remove_all(place);
  ASSERT_TRUE(fs::create_directory(place));
  const std::string hex(32, 'a');
  const std::string own = ".token.999999999-1." + hex + ".claim";
  const std::string anothers = ".token.999999998-1." + hex + ".claim";
  for (const std::string& name : {own, anothers}) std::ofstream(place / name) << "";
  ASSERT_EQ(::chown((place / anothers).c_str(), 65534, 65534), 0);
  {
    auto folder = files::Folder::open(place, files::uses::kUserNamedFolder);
    ASSERT_TRUE(folder) << folder.error().full_text();
    folder->remove_temporaries_of_ended_runs(".token.", ".claim");
  }
  EXPECT_FALSE(fs::exists(place / own)) << "this account's claim of an ended run";
  EXPECT_TRUE(fs::exists(place / anothers)) << "another account's";
  fs::remove_all(place);
}

}  // namespace
}  // namespace korvel::platform

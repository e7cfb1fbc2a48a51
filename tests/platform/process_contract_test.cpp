// What the processes' doors promise on every system they have a body for, met through the doors
// alone (no system header): the list holds a started process, never this one, in process id
// order; a child ended at once is reaped by its handle, and nothing reaches it once reaped; a
// process that is no child of the ender's is asked, then forced, and its end seen whatever the
// system keeps of it; a number no process can have is sent nothing. The process is child_words,
// which waits until it is ended. A run's temporaries are told apart by whether their run has
// ended: a child started and reaped has, this process and a live child have not, and a sweep of
// ended runs' temporaries removes those alone; a run's claims are told by its number and start.

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/owner_only_file.h"
#include "core/files/run_temporary.h"

#include "platform/child_process.h"
#include "platform/local_boundary/program.h"
#include "platform/processes.h"
#include "platform/temporary_folder.h"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;
using local_boundary::Program;

const Program kChild = Program::own(KORVEL_CHILD_WORDS);

ChildProcess waiting_child() {
  auto started = start_detached(kChild, {"--wait"}, nullptr, node_environment());
  EXPECT_TRUE(started) << started.error().full_text();
  return started ? std::move(*started) : ChildProcess();
}

// A number alone, read from no list.
ProcessEntry numbered(files::ProcessId pid) {
  ProcessEntry entry;
  entry.pid = pid;
  return entry;
}

// The child as the list shows it, once it runs its program: while the system still loads it (a
// start returns before the child's exec is through), its arguments read empty, as a kernel
// thread's do, and the list holds no process there yet.
ProcessEntry listed(const ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto entry = read_process(child.id());
  while (!entry && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    entry = read_process(child.id());
  }
  EXPECT_TRUE(entry) << "the child is not listed";
  return entry ? *entry : numbered(child.id());
}

TEST(ProcessContract, TheListHoldsAStartedProcessInOrderAndNeverThisOne) {
  ChildProcess child = waiting_child();
  ASSERT_TRUE(child.valid());
  const std::vector<ProcessEntry> listed = list_processes();
  const auto has = [&](files::ProcessId pid) {
    return std::any_of(listed.begin(), listed.end(),
                       [pid](const ProcessEntry& entry) { return entry.pid == pid; });
  };
  EXPECT_TRUE(has(child.id()));
  EXPECT_FALSE(has(files::this_process()));
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const ProcessEntry& a, const ProcessEntry& b) {
                               return a.pid.number() < b.pid.number();
                             }));
  const std::vector<ProcessEntry> own = list_own_processes();
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const ProcessEntry& entry) {
    return entry.pid == child.id();
  })) << "it runs as this account";
  const auto killed = child.kill_group_and_reap(10s);
  EXPECT_TRUE(killed) << killed.error().full_text();
}

TEST(ProcessContract, AChildEndedAtOnceIsReapedAndNothingReachesItAfter) {
  ChildProcess child = waiting_child();
  ASSERT_TRUE(child.valid());
  EXPECT_FALSE(child.ends_within(0ms)) << "it waits";
  const auto killed = child.kill_group_and_reap(10s);
  ASSERT_TRUE(killed) << killed.error().full_text();
  EXPECT_TRUE(child.reaped());
  // Reaped, a wait names no child, and another kill has nothing to send.
  const auto after = child.reap_if_ended();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->wait_error) << after->text();
  EXPECT_TRUE(child.kill_group_and_reap(10s));
}

TEST(ProcessContract, AnotherProcessIsAskedThenForcedAndItsEndIsSeen) {
  ChildProcess child = waiting_child();
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(process_exists(child.id()));
  // Its own ender's child here, yet ended as any process of this account's is: its end is seen
  // before its reap (a zombie on Linux), whether the ask or the force ended it.
  EXPECT_TRUE(end_own_process(listed(child), 2s));
  EXPECT_TRUE(child.ends_within(10s));
  const ChildExit exit = child.reap();
  EXPECT_FALSE(exit.wait_error) << exit.text();
  EXPECT_NE(exit.exit_code, std::optional<int>(0)) << exit.text();
}

// What the list said of a process that had the number before the one running now: found at
// another start, or running as another account. Its end sends the running one nothing and says
// the one found has gone; the running one, found as it is, is ended as before.
TEST(ProcessContract, AProcessFoundIsGoneOnceItsNumberNamesAnotherAndThatOneIsSentNothing) {
  ChildProcess child = waiting_child();
  ASSERT_TRUE(child.valid());
  const ProcessEntry found = listed(child);
  ASSERT_TRUE(found.start_time);
  ASSERT_TRUE(found.real_account);
  struct Case {
    const char* what;
    ProcessEntry entry;
  };
  std::vector<Case> cases;
  cases.push_back({"started earlier", found});
  *cases.back().entry.start_time -= 1;
  cases.push_back({"started later", found});
  *cases.back().entry.start_time += 1;
  cases.push_back({"of no start read", found});
  cases.back().entry.start_time.reset();
  if (*found.real_account != files::root_account()) {
    cases.push_back({"run as another account", found});
    cases.back().entry.real_account = files::root_account();
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessHold hold = ProcessHold::of(c.entry);
    EXPECT_EQ(hold.end(EndRequest::force), c.entry.start_time ? EndSent::gone : EndSent::refused);
    EXPECT_EQ(end_own_process(c.entry, 10ms), c.entry.start_time.has_value());
    end_process(c.entry, EndRequest::force);
    EXPECT_FALSE(child.ends_within(0ms)) << "the running one was sent an end";
  }
  ProcessHold held = ProcessHold::of(found);
  EXPECT_FALSE(held.ends_within(0ms));
  EXPECT_EQ(held.end(EndRequest::force), EndSent::sent);
  EXPECT_TRUE(held.ends_within(10s));
  EXPECT_TRUE(child.ends_within(10s));
  const ChildExit exit = child.reap();
  EXPECT_FALSE(exit.wait_error) << exit.text();
  // Reaped, its number names no process: the hold has nothing to send to.
  EXPECT_EQ(held.end(EndRequest::force), EndSent::gone);
  EXPECT_TRUE(end_own_process(found, 10ms));
}

TEST(ProcessContract, ANumberNoProcessCanHaveIsSentNothing) {
  const files::ProcessId none;
  const files::ProcessId past_any_process(std::int64_t{1} << 40);
  for (const files::ProcessId pid : {none, past_any_process}) {
    SCOPED_TRACE(pid.number());
    EXPECT_FALSE(process_exists(pid));
    EXPECT_FALSE(read_process(pid));
    EXPECT_FALSE(end_own_process(numbered(pid), 10ms));
    end_process(numbered(pid), EndRequest::force);
  }
}

// A run that ended: a child started, ended and reaped, so that no handle keeps its number.
files::ProcessId ended_run() {
  ChildProcess child = waiting_child();
  EXPECT_TRUE(child.valid());
  const files::ProcessId id = child.id();
  const auto killed = child.kill_group_and_reap(10s);
  EXPECT_TRUE(killed) << killed.error().full_text();
  return id;
}

// A run named by its process's id alone, as an earlier release's names are.
files::RunIdentity by_id(files::ProcessId pid) {
  return {pid, std::nullopt};
}

TEST(RunEndContract, ARunStartedAndReapedHasEndedAndALiveOneHasNot) {
  EXPECT_FALSE(files::run_has_ended(files::this_run()));
  EXPECT_FALSE(files::run_has_ended(by_id(files::this_process())));
  ChildProcess live = waiting_child();
  ASSERT_TRUE(live.valid());
  EXPECT_FALSE(files::run_has_ended(by_id(live.id()))) << "a child still running";
  const files::ProcessId ended = ended_run();
  EXPECT_TRUE(files::run_has_ended(by_id(ended)));
  EXPECT_TRUE(files::run_has_ended(by_id(files::ProcessId())));
  // A number within every system's range that no process is given this soon.
  EXPECT_TRUE(files::run_has_ended(by_id(files::ProcessId(0x7FFFFFFC))));
  EXPECT_TRUE(live.kill_group_and_reap(10s));
}

// The process at a run's number is the run only when it started when the run did: a process that
// took the number later (here: the number with another start) is another, and the run has ended.
TEST(RunEndContract, ARunNamedWithItsStartIsTheProcessThatStartedThenAlone) {
  const files::RunIdentity me = files::this_run();
  ASSERT_TRUE(me.start) << "the system tells this process's start";
  EXPECT_EQ(files::start_of_process(files::this_process()), me.start);
  ChildProcess live = waiting_child();
  ASSERT_TRUE(live.valid());
  const auto started = files::start_of_process(live.id());
  ASSERT_TRUE(started) << "the system tells a child's start";
  struct Case {
    const char* what;
    files::RunIdentity run;
    bool ended;
  };
  const Case cases[] = {
      {"this run", me, false},
      {"this process's id, started earlier", {me.pid, *me.start - 1}, true},
      {"this process's id, started later", {me.pid, *me.start + 1}, true},
      {"a live child as it started", {live.id(), started}, false},
      {"a live child's id, another start", {live.id(), *started + 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(files::run_has_ended(c.run), c.ended);
  }
  EXPECT_TRUE(live.kill_group_and_reap(10s));
  EXPECT_TRUE(files::run_has_ended({live.id(), started})) << "reaped, with its start";
  EXPECT_FALSE(files::start_of_process(live.id()));
}

// A run that has ended holds nothing, whether or not its parent has taken its end yet (a zombie
// on Linux; on Windows a process whose handle is still open keeps its number).
TEST(RunEndContract, ARunThatEndedAndWaitsToBeReapedHasEnded) {
  ChildProcess child = waiting_child();
  ASSERT_TRUE(child.valid());
  const files::RunIdentity run{child.id(), files::start_of_process(child.id())};
  ASSERT_TRUE(run.start);
  EXPECT_FALSE(files::run_has_ended(run));
  EXPECT_FALSE(child.end_by_force(ChildProcess::Reach::child));
  ASSERT_TRUE(child.ends_within(10s));
  ASSERT_FALSE(child.reaped());
  EXPECT_TRUE(files::run_has_ended(run)) << "ended, not yet reaped";
  EXPECT_FALSE(files::start_of_process(child.id()));
  EXPECT_TRUE(child.kill_group_and_reap(10s));
}

TEST(RunEndContract, ARunIsNamedByItsIdAndStartAndReadBackFromItsName) {
  const files::RunIdentity run{files::ProcessId(4242), 918273};
  EXPECT_EQ(files::run_text(run), "4242-918273");
  EXPECT_EQ(files::run_of_text("4242-918273"), run);
  EXPECT_EQ(files::run_text(by_id(files::ProcessId(4242))), "4242");
  EXPECT_EQ(files::run_of_text("4242"), by_id(files::ProcessId(4242)));
  for (const char* other :
       {"", "-", "0", "0-5", "4242-", "-918273", "+4242", "4242-+1", "4242-9-9", "42a", "4242-1x",
        " 4242", "99999999999999999999", "9223372036854775808"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(files::run_of_text(other));
  }
  const std::string name =
      files::run_temporary_name(".report.json.", std::string(32, 'a'), ".part");
  EXPECT_EQ(name, ".report.json." + files::run_text(files::this_run()) + "." +
                      std::string(32, 'a') + ".part");
  EXPECT_EQ(files::run_of_temporary(name, ".report.json.", ".part"), files::this_run());
  EXPECT_EQ(files::run_of_temporary(".report.json.4242." + std::string(32, 'a') + ".part",
                                    ".report.json.", ".part"),
            by_id(files::ProcessId(4242)));
}

TEST(RunEndContract, ASweepRemovesTheTemporariesOfEndedRunsAlone) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path folder = temporary_folder() / ("korvel-run-end-" + std::to_string(random()));
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path target = folder / "settings.toml";
  ChildProcess live = waiting_child();
  ASSERT_TRUE(live.valid());
  const auto started = files::start_of_process(live.id());
  ASSERT_TRUE(started);
  const fs::path of_ended = files::temporary_path_for(target, by_id(ended_run()));
  const fs::path of_live = files::temporary_path_for(target, {live.id(), started});
  const fs::path of_live_id = files::temporary_path_for(target, by_id(live.id()));
  const fs::path of_taken_id = files::temporary_path_for(target, {live.id(), *started + 1});
  const files::RunIdentity me = files::this_run();
  const fs::path of_this = files::temporary_path_for(target, me);
  const fs::path of_this_id = files::temporary_path_for(target, by_id(me.pid));
  const fs::path of_this_id_earlier = files::temporary_path_for(target, {me.pid, *me.start - 1});
  const fs::path other_file = folder / "settings.toml.notes";
  for (const fs::path& path : {of_ended, of_live, of_live_id, of_taken_id, of_this, of_this_id,
                               of_this_id_earlier, other_file}) {
    std::ofstream(path) << "half written";
  }

  files::remove_temporaries(target, files::TemporariesOf::ended_runs);
  EXPECT_FALSE(fs::exists(of_ended)) << "an ended run's";
  EXPECT_TRUE(fs::exists(of_live)) << "a live child's";
  EXPECT_TRUE(fs::exists(of_live_id)) << "an earlier release's name of a live child";
  EXPECT_FALSE(fs::exists(of_taken_id)) << "a run whose id another process took since";
  EXPECT_TRUE(fs::exists(of_this)) << "this run's, which a thread of it may be writing";
  EXPECT_TRUE(fs::exists(of_this_id)) << "this run's, named when its start could not be read";
  EXPECT_FALSE(fs::exists(of_this_id_earlier)) << "an earlier run's that had this process's id";
  EXPECT_TRUE(fs::exists(other_file)) << "a file of another name";
  // Before its own write, this run removes its own as well, under either name.
  files::remove_temporaries(target, files::TemporariesOf::ended_runs_and_this_one);
  EXPECT_FALSE(fs::exists(of_this));
  EXPECT_FALSE(fs::exists(of_this_id));
  EXPECT_TRUE(fs::exists(of_live)) << "a live child's";

  EXPECT_TRUE(live.kill_group_and_reap(10s));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A run's claims name it by its identity, its number and its start: a claim whose number a live
// process has but whose start is another's is of a run that ended, and goes with the claims of
// runs that no process numbers; this run's and a live one's stay.
TEST(RunEndContract, AClaimsRunIsToldByItsNumberAndItsStart) {
  namespace fs = std::filesystem;
  ChildProcess live = waiting_child();
  ASSERT_TRUE(live.valid());
  const auto started = files::start_of_process(live.id());
  ASSERT_TRUE(started) << "the start of a child of this account";
  const files::RunIdentity mine = files::this_run();
  EXPECT_EQ(mine.pid, files::this_process());
  EXPECT_EQ(files::start_of_process(mine.pid), mine.start);
  EXPECT_FALSE(files::run_has_ended(mine));
  EXPECT_FALSE(files::run_has_ended(files::RunIdentity{live.id(), *started}));
  EXPECT_TRUE(files::run_has_ended(files::RunIdentity{live.id(), *started + 1}))
      << "a process that took the number of a run that ended";
  EXPECT_FALSE(files::run_has_ended(files::RunIdentity{live.id(), std::nullopt}))
      << "a run whose start was not known is judged by its number";
  EXPECT_TRUE(files::run_has_ended(files::RunIdentity{ended_run(), *started}));

  std::random_device random;
  const fs::path place = temporary_folder() / ("korvel-claims-" + std::to_string(random()));
  ASSERT_TRUE(fs::create_directory(place));
  auto folder = files::Folder::open(place, files::uses::kUserNamedFolder);
  ASSERT_TRUE(folder) << folder.error().full_text();
  auto made = folder->create_run_temporary(".token.", ".claim", files::uses::kWatchTokenFile);
  ASSERT_TRUE(made) << made.error().full_text();
  const std::string hex(32, 'a');
  const auto claim_of = [&](files::ProcessId pid, std::uint64_t start) {
    return ".token." + std::to_string(pid.number()) + "-" + std::to_string(start) + "." + hex +
           ".claim";
  };
  const std::string of_live = claim_of(live.id(), *started);
  const std::string of_a_reused_number = claim_of(live.id(), *started + 1);
  const std::string of_ended = claim_of(ended_run(), *started);
  const std::string of_another_name = ".report." + of_ended.substr(7);
  for (const std::string& name : {of_live, of_a_reused_number, of_ended, of_another_name}) {
    std::ofstream(place / name) << "";
  }
  const auto parsed = files::run_of_temporary(made->name.text(), ".token.", ".claim");
  ASSERT_TRUE(parsed) << made->name.text();
  EXPECT_EQ(*parsed, mine);

  folder->remove_temporaries_of_ended_runs(".token.", ".claim");
  EXPECT_TRUE(fs::exists(place / made->name.text())) << "this run's";
  EXPECT_TRUE(fs::exists(place / of_live)) << "a live run's";
  EXPECT_FALSE(fs::exists(place / of_a_reused_number)) << "the claim of a number taken again";
  EXPECT_FALSE(fs::exists(place / of_ended)) << "an ended run's";
  EXPECT_TRUE(fs::exists(place / of_another_name)) << "a claim of another name";

  EXPECT_TRUE(live.kill_group_and_reap(10s));
  std::error_code ignored;
  fs::remove_all(place, ignored);
}

}  // namespace
}  // namespace korvel::platform

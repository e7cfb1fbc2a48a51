// What the processes' doors promise on every system they have a body for, met through the doors
// alone (no system header): the list holds a started process, never this one, in process id
// order; a child ended at once is reaped by its handle, and nothing reaches it once reaped; a
// process that is no child of the ender's is asked, then forced, and its end seen whatever the
// system keeps of it; a number no process can have is sent nothing. The process is child_words,
// which waits until it is ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/child_process.h"
#include "platform/local_boundary/program.h"
#include "platform/processes.h"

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
  EXPECT_TRUE(end_own_process(child.id(), 2s));
  EXPECT_TRUE(child.ends_within(10s));
  const ChildExit exit = child.reap();
  EXPECT_FALSE(exit.wait_error) << exit.text();
  EXPECT_NE(exit.exit_code, std::optional<int>(0)) << exit.text();
}

TEST(ProcessContract, ANumberNoProcessCanHaveIsSentNothing) {
  const files::ProcessId none;
  const files::ProcessId past_any_process(std::int64_t{1} << 40);
  for (const files::ProcessId pid : {none, past_any_process}) {
    SCOPED_TRACE(pid.number());
    EXPECT_FALSE(process_exists(pid));
    EXPECT_FALSE(end_own_process(pid, 10ms));
    end_process(pid, EndRequest::force);
  }
}

}  // namespace
}  // namespace korvel::platform

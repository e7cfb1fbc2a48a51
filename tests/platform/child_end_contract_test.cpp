// What an end of a child or of another process of this account's promises on every system it
// has a body for, met through the doors alone (no system header): a child ended at once is
// reaped by its handle, and nothing reaches it once reaped; a process that is no child of the
// ender's is asked, then forced, and its end seen whatever the system keeps of it; a number no
// process can have is sent nothing. The process is child_words, which waits until it is ended.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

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

TEST(ChildEndContract, AChildEndedAtOnceIsReapedAndNothingReachesItAfter) {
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

TEST(ChildEndContract, AnotherProcessIsAskedThenForcedAndItsEndIsSeen) {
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

TEST(ChildEndContract, ANumberNoProcessCanHaveIsSentNothing) {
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

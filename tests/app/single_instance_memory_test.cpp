// The instance's channel when memory runs out on its thread, as it does while the program starts
// under a bound of the address space: the thread goes on and takes the next start, never ending
// the program. Every allocation on a thread other than the case's own fails while the case says
// so (the program's own operator new), which puts the fault where a nearly spent address space
// puts it, at once and every time.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/single_instance.h"
#include "app/waits/scopes_for_tests.h"
#include "tests/support/case_folder.h"
#include "tests/support/other_threads_fail.h"

namespace korvel::app {
namespace {

TEST(SingleInstanceChannel, GoesOnTakingStartsPastMemoryThatRanOut) {
  tests::CaseFolder folder("instance");
  const std::filesystem::path socket = folder.path / "instance.sock";
  const SingleInstance::Serves serves{std::nullopt, KeptStores{"/c", "/d", "/c/p", "/d/u"}};
  std::mutex mutex;
  std::vector<std::string> handed;
  {
    tests::OtherThreadsFail failing;
    SingleInstance instance(socket, serves, [&](std::vector<std::string> args, std::string) {
      std::lock_guard lock(mutex);
      handed = std::move(args);
    });
    ASSERT_TRUE(instance.listening());
    // Several of its waits for the taking to open, each of which meets the fault.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    tests::others_fail = false;
    instance.take_starts();
    WaitScope scope = WaitScopeForTests::root(std::string(kApplicationClosingText));
    EXPECT_EQ(SingleInstance::hand_over(scope, socket, {"second"}, serves).kind,
              SingleInstance::HandOver::taken);
    tests::others_fail = true;
    // Its end, also while it finds no memory, comes with the instance's.
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(handed, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace korvel::app

// The watch of the saved profiles when memory runs out on its thread, as it does while the
// program starts under a bound of the address space: the watch leaves those looks to the next
// and goes on, never ending the program. Every allocation on a thread other than the case's own
// fails while the case says so (the program's own operator new), which puts the fault where a
// nearly spent address space puts it, at once and every time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "app/state/profiles_watch.h"
#include "app/state/saved_profiles.h"
#include "app/stores/profiles.h"
#include "app/waits/scopes_for_tests.h"
#include "core/threads/named_path_calls.h"
#include "tests/support/case_folder.h"
#include "tests/support/other_threads_fail.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

TEST(ProfilesWatch, LooksThatFindNoMemoryAreLeftToTheNextAndTheWatchGoesOn) {
  tests::CaseFolder folder("profiles-watch");
  const std::filesystem::path file = folder.path / "profiles.json";
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  NamedPathCalls calls;
  SavedProfiles profiles{LoadedProfiles{}};
  std::optional<ProfilesWatch> watch;
  {
    tests::OtherThreadsFail failing;
    watch.emplace(profiles, calls, application, [file] { return file; });
    // Several looks' time: each pause and look of the watch's thread meets the fault.
    std::this_thread::sleep_for(4 * ProfilesWatch::kLookEvery);
  }
  ConnectionProfile saved;
  saved.name = "saved by another instance";
  ASSERT_TRUE(write_profiles_file(file, {saved}));
  bool seen = false;
  for (int look = 0; look < 200 && !seen; ++look) {
    seen = profiles.find(saved.name).has_value();
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seen);
  {
    // Its end, also while it finds no memory, comes with the application's.
    tests::OtherThreadsFail failing;
    std::this_thread::sleep_for(ProfilesWatch::kLookEvery);
    application.end();
    watch.reset();
  }
}

}  // namespace
}  // namespace korvel::app

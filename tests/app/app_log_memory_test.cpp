// The log's writer when memory runs out on its thread, as it does while the program starts under
// a bound of the address space: a batch that finds no memory is lost, whole or from the point
// where it ran out, and the writer goes on with the next once there is memory again; a wait for
// the lines written counts the lost ones as handed, and the log's end comes also while the writer
// finds none, and ends the writer then. Every allocation on a thread other than the case's own
// fails while the case says so, from a point the case chooses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/log/app_log.h"
#include "tests/support/case_folder.h"
#include "tests/support/other_threads_fail.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "korvel_app_lib::test";

// The day's file of the log in `folder`'s "log".
std::string day_text(const fs::path& folder) {
  std::ifstream in(folder / "log" / log_file_name(std::time(nullptr)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppLogWithoutMemory, ABatchThatFindsNoneIsLostAndTheWriterGoesOnAndEnds) {
  // Every point of a batch the writer's memory may run out at: before it takes the queue, part
  // way through its lines, and after them.
  for (int allowed = 0; allowed <= 40; ++allowed) {
    SCOPED_TRACE("allocations the writer had: " + std::to_string(allowed));
    tests::CaseFolder folder("app-log-memory");
    auto log = AppLog::open(folder.path / "log", LogFilter::info());
    ASSERT_TRUE(log->written_within(10s, nullptr));
    {
      tests::OtherThreadsFail failing(allowed);
      for (int i = 0; i < 3; ++i) log->log(LogLevel::info, kTarget, "lost or written");
      // Time for the writer to meet the fault; a batch lost part way answers at once.
      log->written_within(300ms, nullptr);
    }
    log->log(LogLevel::info, kTarget, "written once there is memory again");
    ASSERT_TRUE(log->written_within(10s, nullptr));
    EXPECT_NE(day_text(folder.path).find("written once there is memory again"), std::string::npos);
    {
      // The end, while the writer finds no memory for what is still queued.
      tests::OtherThreadsFail failing(allowed);
      log->log(LogLevel::info, kTarget, "queued at the end");
      log.reset();
    }
  }
}

// The threads of this process now.
std::size_t threads_now() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& thread : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(AppLogWithoutMemory, TheEndWhileTheWriterFindsNoneEndsTheWriter) {
  tests::CaseFolder folder("app-log-memory-end");
  const std::size_t before = threads_now();
  auto log = AppLog::open(folder.path / "log", LogFilter::info());
  ASSERT_TRUE(log->written_within(10s, nullptr));
  ASSERT_EQ(threads_now(), before + 1) << "the log's writer";
  // Every allocation of the writer fails from here to the case's end: it pauses between its
  // tries, and the end comes during a pause, with lines still queued.
  tests::OtherThreadsFail failing;
  log->log(LogLevel::info, kTarget, "queued while the writer finds no memory");
  log->written_within(300ms, nullptr);
  log.reset();
  // The end ended the writer, as the memory still runs out: no thread of the log is left.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (threads_now() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(threads_now(), before) << "the log's writer still runs after the log's end";
}

}  // namespace
}  // namespace korvel::app

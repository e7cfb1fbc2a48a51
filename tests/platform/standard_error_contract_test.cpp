// What the last line on standard error promises on every system, met through its door alone: into
// a pipe nobody reads, each write comes back at once, and what the pipe took is whole lines,
// those written first, in their order. The pipe is the fixture's, put in standard error's place
// for the case and given back after it.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/standard_error_now.h"
#include "tests/support/standard_error_pipe.h"

namespace korvel::platform {
namespace {

using testing::StandardErrorPipe;

// Line `n`, 100 bytes with its line feed.
std::string line(std::size_t n) {
  std::string text = "line " + std::to_string(n) + " ";
  text.resize(99, '.');
  return text + "\n";
}

TEST(StandardErrorNowContract, AFullPipeTakesWholeLinesAndNoWriteWaits) {
  constexpr std::size_t kLines = 2000;  // 200 kB, past any pipe's room here
  StandardErrorPipe pipe(4096);
  ASSERT_TRUE(pipe.ready());
  for (std::size_t n = 0; n < kLines; ++n) write_standard_error_now(line(n));
  const std::string taken = pipe.taken();
  ASSERT_FALSE(taken.empty()) << "a pipe with room takes a line";
  EXPECT_LT(taken.size(), kLines * 100) << "a full pipe was never waited for";
  EXPECT_EQ(taken.size() % 100, 0u) << "only whole lines";
  std::string expected;
  for (std::size_t n = 0; expected.size() < taken.size(); ++n) expected += line(n);
  EXPECT_EQ(taken, expected) << "the lines first written, in their order";
}

}  // namespace
}  // namespace korvel::platform

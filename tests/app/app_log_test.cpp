// The log's bounds on what it writes: a peer's lines are limited whatever their level while the
// program's own info lines are all written, and a day's file stops at its cap, says so once, keeps
// a reserve for the program's own warnings and takes lines again once it has been cleared.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/log/app_log.h"
#include "app/log/peer_log.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "korvel_app_lib::test";
constexpr std::string_view kFull =
    "korvel_app_lib::app_log: log file of the day is full - further lines left out until the next "
    "day";

class LogBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("korvel-log-bounds-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path day_file() const { return folder_ / log_file_name(std::time(nullptr)); }
  std::string day_text() const {
    std::ifstream in(day_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> lines_with(std::string_view words) const {
    std::vector<std::string> found;
    std::istringstream in(day_text());
    for (std::string line; std::getline(in, line);) {
      if (line.find(words) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  static void written(AppLog& log) {
    ASSERT_TRUE(log.written_within(std::chrono::seconds(10), nullptr));
  }

  fs::path folder_;
};

// A burst of one kind of line from each cause at each level, read once the log has ended (which
// reports every count as if its window had ended).
TEST_F(LogBounds, APeersLinesOfEveryLevelAreLimitedAndTheProgramsInfoLinesAreNot) {
  struct Case {
    const char* name;
    bool from_peer;
    LogLevel level;
    std::size_t written;  // of the 100 sent
    const char* left_out_line;
  };
  const std::vector<Case> cases{
      {"the program's info", false, LogLevel::info, 100, nullptr},
      {"the program's warning", false, LogLevel::warn, 10, "left_out=90"},
      {"a peer's info", true, LogLevel::info, 10, "left_out=90"},
      {"a peer's warning", true, LogLevel::warn, 10, "left_out=90"},
      {"a peer's debug line", true, LogLevel::debug, 10, "left_out=90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    auto log = AppLog::open(folder_, *LogFilter::parse("debug"));
    const PeerLog peer(log.get());
    for (int i = 0; i < 100; ++i) {
      const std::string id = std::to_string(i);
      if (c.from_peer) {
        peer.log(c.level, kTarget, "event: a burst", {{"session_id", id}});
      } else {
        log->log(c.level, kTarget, "event: a burst", {{"session_id", id}});
      }
    }
    log.reset();
    const auto lines = lines_with("event: a burst");
    const std::size_t reports = c.left_out_line ? 1 : 0;
    ASSERT_EQ(lines.size(), c.written + reports) << day_text();
    // The first lines of the burst are kept, as they were sent, and the count ends it.
    EXPECT_NE(lines.front().find("event: a burst session_id=0"), std::string::npos);
    EXPECT_NE(lines[c.written - 1].find("session_id=" + std::to_string(c.written - 1)),
              std::string::npos);
    if (c.left_out_line) {
      EXPECT_NE(lines.back().find(std::string("event: a burst ") + c.left_out_line),
                std::string::npos)
          << lines.back();
    }
  }
}

TEST_F(LogBounds, ADayFileStopsAtItsCapSaysSoOnceAndKeepsAReserveForTheProgramsWarnings) {
  const LogFileCap cap{.bytes = 8192, .reserve = 2048};
  auto log = AppLog::open(folder_, LogFilter::info(), cap);
  const PeerLog peer(log.get());
  const std::string padding(60, 'x');
  for (int i = 0; i < 400; ++i) {
    log->log(LogLevel::info, kTarget, "an ordinary line",
             {{"n", std::to_string(i)}, {"pad", padding}});
  }
  written(*log);
  EXPECT_LE(fs::file_size(day_file()), cap.bytes + cap.reserve);
  EXPECT_GT(fs::file_size(day_file()), cap.bytes - 200);
  ASSERT_EQ(lines_with(kFull).size(), 1u) << day_text();
  EXPECT_NE(lines_with(kFull)[0].find(" WARN korvel_app_lib::app_log: "), std::string::npos);
  EXPECT_NE(lines_with(kFull)[0].find("cap_bytes=8192"), std::string::npos);
  EXPECT_TRUE(lines_with("an ordinary line n=399").empty());

  // Past the cap: the program's own warning is written in the reserve, a peer's is not, nor is
  // another ordinary line.
  log->log(LogLevel::warn, kTarget, "the program's own trouble");
  peer.log(LogLevel::warn, kTarget, "a peer's trouble");
  log->log(LogLevel::info, kTarget, "an ordinary line after the cap");
  written(*log);
  EXPECT_EQ(lines_with("the program's own trouble").size(), 1u);
  EXPECT_TRUE(lines_with("a peer's trouble").empty());
  EXPECT_TRUE(lines_with("an ordinary line after the cap").empty());

  // The reserve has its end too: warnings of many kinds (which the repeat limit lets through)
  // fill it and no more.
  for (int i = 0; i < 100; ++i) {
    log->log(LogLevel::warn, kTarget, "trouble of kind " + std::to_string(i), {{"pad", padding}});
  }
  written(*log);
  EXPECT_LE(fs::file_size(day_file()), cap.bytes + cap.reserve);
  EXPECT_FALSE(lines_with("trouble of kind 0").empty());
  EXPECT_TRUE(lines_with("trouble of kind 99").empty());
  EXPECT_EQ(lines_with(kFull).size(), 1u);

  // Cleared, the day's file made again takes lines from the start.
  auto files = app_log_files(*log);
  ASSERT_TRUE(files);
  ASSERT_TRUE(clear_app_log_files(*files));
  log->log(LogLevel::info, kTarget, "a line after the clear");
  written(*log);
  EXPECT_EQ(lines_with("a line after the clear").size(), 1u) << day_text();
  EXPECT_TRUE(lines_with(kFull).empty());
  log.reset();
}

// A day's file an earlier run already filled takes only the notice and the program's warnings.
TEST_F(LogBounds, AFileFoundFullTakesOnlyTheNoticeAndTheProgramsWarnings) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  const std::string earlier(9000, 'e');
  { std::ofstream(day_file(), std::ios::binary) << earlier << '\n'; }
  auto log = AppLog::open(folder_, LogFilter::info(), LogFileCap{.bytes = 8192, .reserve = 2048});
  log->log(LogLevel::info, kTarget, "an ordinary line");
  log->log(LogLevel::error, kTarget, "the program's own failure");
  log.reset();
  const std::string text = day_text();
  ASSERT_EQ(text.substr(0, earlier.size() + 1), earlier + '\n');
  EXPECT_TRUE(lines_with("logging initialized").empty()) << text;
  EXPECT_TRUE(lines_with("an ordinary line").empty()) << text;
  EXPECT_EQ(lines_with(kFull).size(), 1u) << text;
  EXPECT_EQ(lines_with("ERROR korvel_app_lib::test: the program's own failure").size(), 1u) << text;
}

}  // namespace
}  // namespace korvel::app

// The texts the session commands print, the directory argument they send, and the choice of a
// Claude process for `adopt`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/commands/claude_processes.h"
#include "client/commands/session_text.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {
namespace {

json::Uuid uuid(const char* text) {
  return *json::parse_uuid(text);
}

proto::SessionInfo session(const char* id, proto::SessionMode mode, std::uint32_t clients,
                           std::string dir) {
  proto::SessionInfo s{};
  s.id = uuid(id);
  s.mode = mode;
  s.attached_clients = clients;
  s.working_dir = std::move(dir);
  return s;
}

TEST(SessionText, ModesShowTheirDisplayNameAndTheTableLowerCasesIt) {
  const struct {
    proto::SessionMode mode;
    const char* display;
    const char* table;
  } cases[] = {
      {proto::SessionMode::Pty, "Pty", "pty"},
      {proto::SessionMode::Sdk, "Sdk", "sdk"},
      {proto::SessionMode::Adopted, "Adopted", "adopted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_mode_display_name(c.mode), c.display);
    EXPECT_EQ(session_mode_table_name(c.mode), c.table);
  }
}

TEST(SessionText, SessionTable) {
  const struct {
    const char* name;
    std::vector<proto::SessionInfo> sessions;
    std::string text;
  } cases[] = {
      {"no sessions: the sentence alone, no header", {}, "No active sessions.\n"},
      {"rows in the order received, columns 38, 8 and 8 wide, the directory unpadded",
       {session("67e55044-10b1-426f-9247-bb680e5fe0c8", proto::SessionMode::Adopted, 2,
                "/home/ana/api"),
        session("00000000-0000-4000-8000-000000000001", proto::SessionMode::Pty, 0,
                "C:\\work\\web app")},
       "ID                                     MODE     CLIENTS  DIR\n"
       "67e55044-10b1-426f-9247-bb680e5fe0c8   adopted  2        /home/ana/api\n"
       "00000000-0000-4000-8000-000000000001   pty      0        C:\\work\\web app\n"},
      {"a value wider than its column pushes the rest of the row right",
       {session("67e55044-10b1-426f-9247-bb680e5fe0c8", proto::SessionMode::Sdk, 123456789, "/")},
       "ID                                     MODE     CLIENTS  DIR\n"
       "67e55044-10b1-426f-9247-bb680e5fe0c8   sdk      123456789 /\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_table(c.sessions), c.text);
  }
}

TEST(SessionText, ExitCodeShowsAsAnOptionalValue) {
  EXPECT_EQ(optional_exit_code_text(0), "Some(0)");
  EXPECT_EQ(optional_exit_code_text(-1073741510), "Some(-1073741510)");
  EXPECT_EQ(optional_exit_code_text(std::nullopt), "None");
}

TEST(SessionText, ExportJsonKeepsKeysSortedAndEscapesTheTranscript) {
  const struct {
    std::string content;
    std::string filename;
    std::string line;
  } cases[] = {
      {"", "s.md",
       R"({"content":"","filename":"s.md","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
      {"# Build\n\"quoted\"\ttab \xC3\xA9", "build log.md",
       R"({"content":"# Build\n\"quoted\"\ttab )"
       "\xC3\xA9"
       R"(","filename":"build log.md","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
  };
  for (const auto& c : cases) {
    const ServerMessage::SessionExport reply{uuid("67E55044-10B1-426F-9247-BB680E5FE0C8"),
                                             c.filename, c.content};
    EXPECT_EQ(session_export_json(reply), c.line);
  }
}

class AbsolutizePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvel-sessions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(root_ / "real" / "inner");
    std::filesystem::create_directory_symlink(root_ / "real", root_ / "link");
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path root_;
  std::filesystem::path saved_;
};

TEST_F(AbsolutizePath, KeepsPathsThatNameAPlaceAndResolvesTheRestHere) {
  const std::string root = root_.string();
  const struct {
    const char* typed;
    std::string sent;
  } cases[] = {
      {"D:/work", "D:/work"},
      {"c:\\Users\\ana", "c:\\Users\\ana"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"/srv/does-not-exist", "/srv/does-not-exist"},
      {".", root},
      {"link/inner/..", root + "/real"},
      {"real/./inner", root + "/real/inner"},
      {"missing/dir", root + "/missing/dir"},
      {"C:work", root + "/C:work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(absolutize_path_arg(c.typed).value(), c.sent);
  }
}

TEST_F(AbsolutizePath, RefusesAPlaceThatIsNotUtf8InsteadOfNamingAnotherFolder) {
  std::filesystem::create_directory(root_ / "d\xe9");
  const std::string root = root_.string();
  const struct {
    const char* typed;
    std::string refused;
  } cases[] = {
      {"d\xe9", root + "/d\uFFFD"},
      {"d\xe9/new", root + "/d\uFFFD/new"},
      {"/srv/caf\xe9", "/srv/caf\uFFFD"},
      {"C:/caf\xe9", "C:/caf\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto sent = absolutize_path_arg(c.typed);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, c.refused + " is not a UTF-8 name; rename it");
  }
  std::filesystem::current_path(root_ / "d\xe9");
  EXPECT_FALSE(absolutize_path_arg("."));
}

TEST(ClaudeProcessChoice, ListsAsksAndTakesOnlyANumberOfTheList) {
  const std::vector<ClaudeProcess> two = {{4242, "claude --resume", "/usr/local/bin"},
                                          {5150, std::nullopt, std::nullopt}};
  const std::string table =
      "Running Claude processes:\n"
      "  #    PID      WORKING DIR                    COMMAND\n  " +
      std::string(76, '-') +
      "\n  1    4242     /usr/local/bin                 claude --resume\n"
      "  2    5150     -                              -\n\n"
      "Enter number to adopt (1-2): ";
  const struct {
    const char* name;
    std::vector<ClaudeProcess> processes;
    std::string answer;
    std::optional<std::uint32_t> pid;
    std::string error;
  } cases[] = {
      {"first", two, "1\n", 4242u, ""},
      {"second, with blanks around", two, "  2 \r\n", 5150u, ""},
      {"a plus sign", two, "+2\n", 5150u, ""},
      {"zero", two, "0\n", std::nullopt, "invalid selection"},
      {"negative", two, "-1\n", std::nullopt, "invalid selection"},
      {"past the end", two, "3\n", std::nullopt, "invalid selection"},
      {"not a number", two, "two\n", std::nullopt, "invalid selection"},
      {"an empty line", two, "\n", std::nullopt, "invalid selection"},
      {"no answer at all", two, "", std::nullopt, "invalid selection"},
      {"none running",
       {},
       "1\n",
       std::nullopt,
       "no running Claude processes found; use --pid to specify one manually"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.answer);
    std::ostringstream out;
    auto picked = pick_claude_process(c.processes, in, out);
    ASSERT_EQ(picked.ok(), c.pid.has_value());
    if (c.pid) {
      EXPECT_EQ(*picked, *c.pid);
    } else {
      EXPECT_EQ(picked.error().full_text(), c.error);
    }
    EXPECT_EQ(out.str(), c.processes.empty() ? "" : table);
  }
}

TEST(ClaudeProcessPicker, CommandLinesOfOtherUsersAreShownEscaped) {
  const std::vector<ClaudeProcess> processes = {
      {4242, "claude \x1b]0;owned\x07 \xc2\x9b", "/tmp/\x1b[2J"},
      {4343, "claude --resume \u202e\u2066evil\u2069", "/srv/\u200bwork"}};
  std::istringstream in("1\n");
  std::ostringstream out;
  ASSERT_TRUE(pick_claude_process(processes, in, out));
  EXPECT_NE(out.str().find("claude \\x1b]0;owned\\x07 \\u{9b}\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_NE(out.str().find("claude --resume \\u{202e}\\u{2066}evil\\u{2069}\n"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("/srv/\\u{200b}work"), std::string::npos) << out.str();
  for (const char* hidden : {"\u202e", "\u2066", "\u2069", "\u200b"}) {
    EXPECT_EQ(out.str().find(hidden), std::string::npos) << out.str();
  }
}

TEST(ClaudeProcessTable, ShortensLongFoldersFromTheFront) {
  const struct {
    std::string folder;
    std::string shown;
  } cases[] = {
      {std::string(28, 'a'), std::string(28, 'a')},
      {"b" + std::string(28, 'a'), "..." + std::string(25, 'a')},
      {"/home/\u00e9\u00e9\u00e9/" + std::string(25, 'x'), "..." + std::string(25, 'x')},
      {"/h\u00e9/x", "/h\u00e9/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_working_dir(c.folder), c.shown) << c.folder;

  std::ostringstream none;
  print_claude_processes({}, none);
  EXPECT_EQ(none.str(), "No running Claude processes found.\n");
  std::ostringstream one;
  print_claude_processes({{7, std::nullopt, std::nullopt}}, one);
  EXPECT_EQ(one.str(), "PID      WORKING DIR                    COMMAND\n" + std::string(80, '-') +
                           "\n7        -                              -\n");
}

}  // namespace
}  // namespace korvel::commands

// Path values of the command line judged whole by this system's path forms before any command
// runs: on Windows a share, a device in any step, a step ending in a dot or a space ends the
// program with the refusal's words (status 1); on Linux each is a file's name and parses.

#include "cli_test_support.h"
#include "client/cli/gen/commands.h"
#include "core/files/named_path_forms.h"

namespace korvel::cli {
namespace {

using testing::run;

struct PathCase {
  std::vector<std::string> words;
  std::string path;
  std::string words_after_path;  // on Windows
};

TEST(CliPathValues, APathOfAnotherPlaceIsRefusedWholeWhereTheSystemTakesItSo) {
  const bool windows = files::this_systems_path_forms() == files::PathForms::windows;
  const std::string share =
      "names a share on another machine, which is not opened: its open would send this "
      "account's credentials there";
  const std::vector<PathCase> cases = {
      {{"local-node", "setup", "--dir"}, "C:\\ln\\con\\node", "names the device CON, not a file"},
      {{"local-node", "setup", "--dir"},
       "C:\\ln\\nd.\\node",
       "names \"nd.\", whose last dot or space Windows drops from a name, so it would reach "
       "another file than the one it spells: it is not opened"},
      {{"install", "--pairing-code-file"}, "\\\\host\\share\\c.txt", share},
      {{"history", "restore-config", "--offline", "v1", "--config"},
       "\\\\.\\pipe\\p",
       "names a device or a pipe, not a file"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> words = c.words;
    words.push_back(c.path);
    auto parsed = run(words);
    if (windows) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text, "Error: " + c.path + " " + c.words_after_path + "\n");
      EXPECT_EQ(parsed.error().status, 1);
      EXPECT_TRUE(parsed.error().to_stderr);
    } else {
      EXPECT_TRUE(parsed) << parsed.error().text;
    }
  }
  // A drive's path in its long form, and a plain one, are files' paths on either system.
  for (const char* path : {"\\\\?\\C:\\ln\\node", "C:\\ln\\node", "/ln/node"}) {
    auto parsed = run({"local-node", "setup", "--dir", path});
    EXPECT_TRUE(parsed) << path << ": " << parsed.error().text;
  }
}

}  // namespace
}  // namespace korvel::cli

// How a failure is reported when the program ends, and which status each kind of ending gives.

#include <gtest/gtest.h>

#include "client/main/error_report.h"
#include "client/main/logging.h"

#include <sstream>
#include "entry_test_support.h"

namespace korvel::entry {
namespace {

using testing::AppTest;
using testing::run_korvel;
using testing::ScopedEnv;

TEST(ErrorReport, MessageThenCausesIndentedOrNumbered) {
  const struct {
    ErrorChain chain;
    std::string report;
  } cases[] = {
      {{"profile 'x' not found", {}}, "Error: profile 'x' not found\n"},
      {{"reading /p", {"permission denied"}},
       "Error: reading /p\n\nCaused by:\n    permission denied\n"},
      {{"outer", {"middle", "inner"}}, "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {{"outer", {"first line\nsecond line"}},
       "Error: outer\n\nCaused by:\n    first line\n    second line\n"},
      {{"outer", {"a\nb", "c"}}, "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
      // The prefix goes in front even of a node error's own "error: ".
      {{"error: no such session", {}}, "Error: error: no such session\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_report(c.chain), c.report);
  EXPECT_EQ(error_chain(Error{"a", "b: c"}), (ErrorChain{"a", {"b: c"}}));
  // Each context added keeps the failure under it as a cause of its own.
  EXPECT_EQ(error_chain(with_context("outer", with_context("middle", Error{"inner", "root"}))),
            (ErrorChain{"outer", {"middle", "inner", "root"}}));
  EXPECT_EQ(error_chain(Error{"a"}), (ErrorChain{"a", {}}));
}

TEST_F(AppTest, ExitStatusOfEachEnding) {
  const struct {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"--help"}, 0, "", ""},
      {{"--version"}, 0, "korvel 1.15.71\n", ""},
      {{"--no-such-option", "ls"}, 2, "", "error: unexpected argument '--no-such-option'"},
      {{"profile", "list"},
       0,
       "No profiles saved. Run: korvel profile add <name> --host ... --token ...\n",
       ""},
      {{"profile", "remove", "x"}, 1, "", "Error: profile 'x' not found\n"},
      {{"--identity", "abc", "profile", "list"},
       1,
       "",
       "Error: invalid --identity / KORVEL_IDENTITY\n\nCaused by:\n"
       "    0: a node identity is 64 hex characters (korvel identity show prints it)\n"
       "    1: identity must be 64 lowercase hex characters\n"
       "    2: expected 64 lowercase hex characters\n"},
      {{"--identity", "  ", "profile", "list"}, 0, "No profiles saved.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const auto result = run_korvel(c.words);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_TRUE(run_korvel({"--help"}).out.starts_with("Korvel CLI client"));
}

TEST_F(AppTest, AnInvalidIdentityFromTheEnvironmentStopsEveryCommand) {
  ScopedEnv env({{"KORVEL_IDENTITY", "not-an-identity"}});
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"version"}, {"profile", "list"}, {"identity", "list"}}) {
    const auto result = run_korvel(words);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("Error: invalid --identity / KORVEL_IDENTITY\n"));
  }
}

TEST(ErrorReport, NodeTextInMessagesAndCausesCannotDriveTheTerminal) {
  // A title change, a screen clear and a C1 control, as a node's bad value quoted in an error.
  const ErrorChain chain{"invalid server message \x1b]0;owned\x07",
                         {"unknown variant `\x1b[2J`", "bad \xc2\x9b value"}};
  const std::string report = error_report(chain);
  EXPECT_EQ(report,
            "Error: invalid server message \\x1b]0;owned\\x07\n\nCaused by:\n"
            "    0: unknown variant `\\x1b[2J`\n    1: bad \\u{9b} value\n");
}

// A text from outside that reached an error whole, of many lines and megabytes, is shown on one
// line and cut at a kilobyte, with its size; the program's own lines of a cause stay as they are.
TEST(ErrorReport, ATextFromOutsideThatReachedTheErrorWholeIsOneBoundedLine) {
  std::string refusal;
  while (refusal.size() < (2 << 20)) refusal += "no\n2026-01-01T00:00:00Z  INFO korvel: ok\n";
  for (const ErrorChain& chain : {ErrorChain{refusal, {}}, ErrorChain{"outer", {refusal}},
                                  ErrorChain{"outer", {"middle", refusal}}}) {
    const std::string report = error_report(chain);
    EXPECT_LT(report.size(), 2048u) << report.size();
    EXPECT_EQ(report.find("\n2026"), std::string::npos);
    EXPECT_NE(report.find("no\\x0a2026-01-01T00:00:00Z  INFO korvel: ok\\x0ano"),
              std::string::npos);
    EXPECT_NE(report.find("... (" + std::to_string(refusal.size()) + " bytes)\n"),
              std::string::npos);
  }
  const std::string own = "failed to connect to any cluster node.\nTried:\n  - a: refused";
  EXPECT_EQ(error_report({"outer", {own}}),
            "Error: outer\n\nCaused by:\n    failed to connect to any cluster node.\n    Tried:\n"
            "      - a: refused\n");
}

TEST(ErrorReport, LogFieldsAndMessagesAreEscapedToo) {
  std::ostringstream sink;
  const Logger log(sink, LogLevel::info, false);
  log.log(LogLevel::error, "korvel", "failed \x1b[2J",
          {{"error", "unknown variant `\x1b]0;x\x07`"}});
  EXPECT_EQ(sink.str().find('\x1b'), std::string::npos) << sink.str();
  EXPECT_NE(sink.str().find("korvel: failed \\x1b[2J error=unknown variant `\\x1b]0;x\\x07`\n"),
            std::string::npos)
      << sink.str();
  // A node's text in a field cannot pose as a further line of the log, nor fill it.
  std::ostringstream lines;
  const Logger one_line(lines, LogLevel::info, false);
  const std::string forged = "x\n2026-01-01T00:00:00Z  INFO korvel: authenticated successfully\n";
  one_line.log(LogLevel::error, "korvel", "refused",
               {{"error", forged + std::string(1 << 20, 'y')}});
  const std::string line = lines.str();
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line.substr(0, 200);
  EXPECT_LT(line.size(), 1200u);
  EXPECT_NE(line.find("error=x\\x0a2026-01-01T00:00:00Z"), std::string::npos);
  EXPECT_TRUE(line.ends_with("... (" + std::to_string(forged.size() + (1 << 20)) + " bytes)\n"));
}

}  // namespace
}  // namespace korvel::entry

// The built `korvel` program as a user runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "entry_test_support.h"

namespace korvel::entry {
namespace {

using testing::AppTest;
using testing::read_file;

struct ProgramRun {
  // Stays -1 unless the run ended with an exit status, so it can match none of the statuses a test
  // expects.
  int status = -1;
  std::string out;
  std::string err;
};

class ProgramTest : public AppTest {
 protected:
  // `environment` is put in front of the command: "NAME=value ...".
  ProgramRun run_program(const std::string& arguments, const std::string& environment = "") {
    // The two files have the same names on each run and `>` empties them, so their text has to be
    // read into the result before the next run starts.
    const auto out = root() / "stdout";
    const auto err = root() / "stderr";
    // The shell splits `arguments` into words, while the program and file paths are single-quoted
    // and so may hold spaces but no single quote. An assignment in front of a command holds for
    // that command alone. With /dev/null as input, a program that reads sees the end at once and
    // cannot hang the test.
    const std::string command = environment + " '" + KORVEL_BINARY + "' " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    ProgramRun run;
    // std::system gives a wait status, not the exit code, so the code has to be taken out with
    // WEXITSTATUS, which means something only after WIFEXITED.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }
};

TEST_F(ProgramTest, HelpUsageErrorAndALocalCommand) {
  const auto help = run_program("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Korvel CLI client\n")) << help.out;
  EXPECT_NE(help.out.find("Usage: korvel"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const auto usage = run_program("--port notaport ls");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_TRUE(usage.err.starts_with("error: invalid value 'notaport' for '--port <PORT>'"))
      << usage.err;

  const auto empty = run_program("profile list");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out,
            "No profiles saved. Run: korvel profile add <name> --host ... --token ...\n");
  EXPECT_EQ(empty.err, "");
}

TEST_F(ProgramTest, IdentityOptionIsCheckedBeforeAnyCommand) {
  // The saved profile outlasts this run: the next one finds it on disk and shows it as the
  // default, though nothing named it so.
  ASSERT_EQ(run_program("profile add lab --host h.example").status, 0);
  // Upper-case hex is lower-cased before it is read.
  const auto accepted = run_program("--identity " + std::string(64, 'A') + " profile show");
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "Profile: lab\n  (default)\n  host:  h.example\n");

  // The older variable name counts too.
  const auto refused = run_program("profile list", "OLMET_IDENTITY=short");
  // Listing profiles works without an identity, so the refusal and the empty output show that the
  // check comes first.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(
      refused.err.starts_with("Error: invalid --identity / KORVEL_IDENTITY\n\nCaused by:\n"))
      << refused.err;
}

}  // namespace
}  // namespace korvel::entry

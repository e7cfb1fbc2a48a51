// Starting a program named by a path, where another account (uid 65534) owns a file, a link or a
// folder on its way: refused in words and nothing of that account's run; the user's own program,
// a binary or a script, started from the file that was checked.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/run_identity.h"
#include "platform/child_process.h"
#include "platform/local_boundary/place_program.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_linux.h"
#include "platform/local_boundary/start_from_file_linux.h"
#include "tests/platform/other_account_files.h"
#include "tests/support/root_needs.h"

namespace korvel::platform::local_boundary {
namespace {

namespace fs = std::filesystem;
using account_testing::kOther;

class ProgramCheckTest : public account_testing::OtherAccountFilesTest {
 protected:
  void SetUp() override {
    OtherAccountFilesTest::SetUp();
    ran_ = root_ / "planted-program-ran";
  }
  // A script that says which it is, and leaves a mark when it is another account's.
  fs::path script(const fs::path& file, uid_t owner, std::string_view says) {
    std::ofstream(file) << "#!/bin/sh\n"
                        << (owner == kOther ? "echo ran >> " + ran_.string() + "\n" : "") << "echo "
                        << says << "\n";
    ::chown(file.c_str(), owner, owner);
    ::chmod(file.c_str(), 0755);
    return file;
  }
  fs::path link(const fs::path& at, const fs::path& to, uid_t owner = 0) {
    fs::create_symlink(to, at);
    ::lchown(at.c_str(), owner, owner);
    return at;
  }
  // What the program printed, or the words of its refusal.
  std::string run(const Program& program) {
    auto ran = run_program(program, {});
    if (!ran) return ran.error().full_text();
    EXPECT_TRUE(ran->success()) << ran->status_text();
    return ran->out;
  }
  fs::path ran_;
};

TEST_F(ProgramCheckTest, AProgramByPathIsRefusedWhenAnotherAccountCouldHaveChosenIt) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path mine = folder(root_ / "mine", 0, 0755);
  const fs::path theirs = folder(root_ / "theirs", kOther, 0755);
  const fs::path open = folder(root_ / "open", 0, 0777);
  const fs::path own = script(mine / "own", 0, "mine");
  const fs::path planted = script(theirs / "planted", kOther, "theirs");
  const fs::path shared_planted =
      script(folder(root_ / "shared", 0, 0755) / "planted", kOther, "theirs");
  script(open / "tool", 0, "open");
  script(folder(open / "bin", 0, 0755) / "tool", 0, "below open");
  // A link of the other account's in the user's folder, to the user's own program.
  link(mine / "their-link", own, kOther);
  // A link of the user's to a link in the other account's folder, to the user's own program: the
  // other account may point it anywhere.
  link(mine / "chain", link(theirs / "hop", own));
  link(mine / "chain-to-theirs", planted);
  // A folder on the way reached through a link: its own checks, not the link's.
  link(mine / "open-folder", open);
  link(open / "link", own);
  struct Case {
    fs::path program;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {shared_planted, "it belongs to another account (uid 65534)"},
      {planted, "its folder " + theirs.string() + " belongs to another account (uid 65534)"},
      {mine / "their-link",
       "its link " + (mine / "their-link").string() + " belongs to another account (uid 65534)"},
      {mine / "chain", "its folder " + theirs.string() + " belongs to another account (uid 65534)"},
      {mine / "chain-to-theirs",
       "its folder " + theirs.string() + " belongs to another account (uid 65534)"},
      {open / "tool", "another account may write its folder " + open.string() + " (mode 0777)"},
      {open / "bin" / "tool",
       "another account may write its folder " + open.string() + " (mode 0777)"},
      {mine / "open-folder" / "bin" / "tool",
       "another account may write its folder " + open.string() + " (mode 0777)"},
      {open / "link", "another account may write its folder " + open.string() + " (mode 0777)"},
  };
  for (const Case& c : cases) {
    for (const Program& program : {Program::own(c.program), Program::recorded(c.program)}) {
      EXPECT_EQ(run(program), "running " + c.program.string() + ": not using " +
                                  c.program.string() + ": " + c.refusal)
          << c.program;
    }
  }
  EXPECT_FALSE(fs::exists(ran_)) << "another account's program ran";
  // The user's own, by its path or through the user's own link, runs as before.
  link(mine / "own-link", own);
  EXPECT_EQ(run(Program::own(own)), "mine\n");
  EXPECT_EQ(run(Program::recorded((mine / "own-link").string())), "mine\n");
  EXPECT_EQ(run(Program::own(mine / ".." / "mine" / "own")), "mine\n");
}

TEST_F(ProgramCheckTest, ANameIsTakenOnlyInTheFormItsUseStates) {
  EXPECT_EQ(run(Program::own("sh")),
            "running sh: not using sh: a program of these programs' own is named by its path");
  EXPECT_EQ(run(Program::on_path("/bin/sh")),
            "running /bin/sh: not using /bin/sh: a program found on PATH is named bare");
  EXPECT_EQ(run(Program::own(root_ / "missing")),
            "running " + (root_ / "missing").string() + ": No such file or directory (os error 2)");
}

// A batch file is never started, named so or reached through a link, whatever the case of its
// ending; a name that only holds the ending elsewhere is a program like any other.
TEST_F(ProgramCheckTest, ABatchFileIsRefusedOnEverySystem) {
  const std::string batch_words =
      ": a batch file is run by the command interpreter, which takes its words by rules of its own";
  const fs::path upper = script(root_ / "tool.CMD", ::getuid(), "cmd");
  const fs::path lower = script(root_ / "tool.bat", ::getuid(), "bat");
  const fs::path via = link(root_ / "tool", lower, ::getuid());
  const fs::path other = script(root_ / "tool.bat.sh", ::getuid(), "sh");
  EXPECT_EQ(run(Program::own(upper)),
            "running " + upper.string() + ": not using " + upper.string() + batch_words);
  EXPECT_EQ(run(Program::recorded(lower.string())),
            "running " + lower.string() + ": not using " + lower.string() + batch_words);
  EXPECT_EQ(run(Program::own(via)),
            "running " + via.string() + ": not using " + via.string() + batch_words);
  EXPECT_EQ(run(Program::on_path("tool.bat")),
            "running tool.bat: not using tool.bat" + batch_words);
  EXPECT_EQ(run(Program::own(other)), "sh\n");
  EXPECT_FALSE(fs::exists(ran_));
}

// The start runs the file that was checked, whatever is put at its name after the check: a binary
// from its descriptor, a script (which its interpreter opens again by name) not at all.
TEST_F(ProgramCheckTest, WhatIsPutAtTheNameAfterTheCheckIsNotWhatRuns) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path mine = folder(root_ / "mine", 0, 0755);
  const fs::path binary = mine / "binary";
  fs::copy_file("/bin/true", binary);
  for (const fs::path& name : {script(mine / "tool", 0, "checked"), binary}) {
    auto checked = open_program(Program::own(name));
    ASSERT_TRUE(checked) << checked.error().refusal;
    // Put in its place since (by root here; by whoever could write the folder otherwise).
    script(mine / "swapped", kOther, "swapped");
    fs::rename(mine / "swapped", name);
    std::string name_text = name.string();
    std::array<char*, 2> argv{name_text.data(), nullptr};
    std::array<char*, 1> envp{nullptr};
    ChildPlan plan;
    plan.program = CheckedProgramBody::descriptor(*checked);
    plan.path = name_text.c_str();
    plan.device = files::device_of(checked->identity());
    plan.inode = files::inode_of(checked->identity());
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.streams[1] = {ChildPlan::Stream::Kind::null};
    auto started = start_from_file(plan);
    if (name != binary) {
      ASSERT_FALSE(started) << "a script replaced after its check was started";
      EXPECT_EQ(started.error().code, kReplacedSinceTheCheck);
      continue;
    }
    ASSERT_TRUE(started) << std::strerror(started.error().code);
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    // The checked binary ran: it ends with 0, and the script put in its place left no mark.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_FALSE(fs::exists(ran_)) << "the file put in its place ran";
}

// Another account swaps its link between the user's own program and its own while the user's
// starts run: none of them runs the other account's program.
TEST_F(ProgramCheckTest, ALinkSwappedWhileStartsRunNeverRunsAnotherAccountsProgram) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path mine = folder(root_ / "mine", 0, 0755);
  const fs::path theirs = folder(root_ / "theirs", kOther, 0755);
  const fs::path own = script(mine / "own", 0, "mine");
  const fs::path planted = script(theirs / "planted", kOther, "theirs");
  link(mine / "claude", link(theirs / "claude", own, kOther));
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int swap = 0; !done && swap < 100000; ++swap) {
      const fs::path next = theirs / "next";
      fs::remove(next);
      fs::create_symlink(swap % 2 == 0 ? planted : own, next);
      ::lchown(next.c_str(), kOther, kOther);
      fs::rename(next, theirs / "claude");
    }
  });
  int refused = 0;
  for (int start = 0; start < 150; ++start) {
    auto ran = run_program(Program::recorded((mine / "claude").string()), {});
    if (!ran) ++refused;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(refused, 150);
  EXPECT_FALSE(fs::exists(ran_)) << "another account's program ran";
}

}  // namespace
}  // namespace korvel::platform::local_boundary

namespace korvel::platform::local_boundary {
namespace {

TEST(PlaceProgram, TwoRunsStageApartAndEachRemovesOnlyItsOwnStage) {
  const fs::path folder =
      fs::temp_directory_path() / ("korvel-place-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / "korveld";
  std::ofstream(target) << "old";
  {
    auto first = StagedProgram::beside(target);
    auto second = StagedProgram::beside(target);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), folder);
    ASSERT_TRUE(first->write("first"));
    ASSERT_TRUE(second->write("second"));
    ASSERT_TRUE(second->finish(files::FileAccess::owner_writes_others_run));
    ASSERT_TRUE(second->place());
    // Another file at the first's name since: not the first run's to remove.
    fs::remove(first->path());
    std::ofstream(first->path()) << "someone else's";
  }
  std::ifstream placed(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(placed), {}), "second");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left.size(), 2u) << "the placed program and the other file";
  {
    auto dropped = StagedProgram::beside(target);
    ASSERT_TRUE(dropped && dropped->write("partial"));
  }
  std::size_t after = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++after;
  EXPECT_EQ(after, 2u) << "a stage that was not placed is removed at its end";
  fs::remove_all(folder);
}

// The stages a run that has ended left beside a program are removed, this account's files alone:
// another account's file under such a name, a folder or a link there, and a living run's stage
// are left as they are.
TEST(PlaceProgram, OnlyThisAccountsStagesOfEndedRunsAreRemoved) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path folder =
      fs::temp_directory_path() / ("korvel-place-ended-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / "korveld";
  std::ofstream(target) << "the program";
  // A run that has ended: a child that is gone.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = "korveld.new-" + std::to_string(child) + "-";
  std::ofstream(folder / (ended + "mine")) << "left by a killed run";
  std::ofstream(folder / (ended + "theirs")) << "another account's";
  ASSERT_EQ(::chown((folder / (ended + "theirs")).c_str(), 65534, 65534), 0);
  fs::create_directory(folder / (ended + "folder"));
  fs::create_symlink(target, folder / (ended + "link"));
  const fs::path living = folder / ("korveld.new-" + std::to_string(::getppid()) + "-living");
  std::ofstream(living) << "a running run's";
  StagedProgram::remove_ended_stages(target);
  EXPECT_FALSE(fs::exists(folder / (ended + "mine")));
  EXPECT_TRUE(fs::exists(folder / (ended + "theirs"))) << "another account's file was removed";
  EXPECT_TRUE(fs::is_directory(folder / (ended + "folder")));
  EXPECT_TRUE(fs::is_symlink(folder / (ended + "link")));
  EXPECT_TRUE(fs::exists(living));
  fs::remove_all(folder);
}

// A stage is named by its run's id and start: one whose id another process has taken since (a
// living process that started at another time) is an ended run's and removed; the stage of the
// run that holds the id now is left. An earlier release's stage names the id alone, judged by it.
TEST(PlaceProgram, AStageIsItsRunsByTheIdAndTheStartOfItsProcess) {
  const fs::path folder =
      fs::temp_directory_path() / ("korvel-place-runs-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / "korveld";
  std::ofstream(target) << "the program";
  const files::ProcessId parent(::getppid());
  const auto start = files::start_of_process(parent);
  ASSERT_TRUE(start.has_value());
  const std::string id = std::to_string(::getppid());
  const fs::path before = folder / ("korveld.new-" + id + "-" + std::to_string(*start + 1) + "-0a");
  const fs::path living = folder / ("korveld.new-" + id + "-" + std::to_string(*start) + "-0b");
  const fs::path earlier = folder / ("korveld.new-" + id + "-0c");
  for (const fs::path& stage : {before, living, earlier}) std::ofstream(stage) << "a stage";
  StagedProgram::remove_ended_stages(target);
  EXPECT_FALSE(fs::exists(before)) << "a stage of a run whose id another process took was kept";
  EXPECT_TRUE(fs::exists(living));
  EXPECT_TRUE(fs::exists(earlier)) << "an earlier release's stage of a living id was removed";
  // This process's own id: its own stage stays, one of an earlier run that had the id goes.
  const std::string own = std::to_string(::getpid());
  const auto own_start = files::start_of_process(files::ProcessId(::getpid()));
  ASSERT_TRUE(own_start.has_value());
  const fs::path own_earlier =
      folder / ("korveld.new-" + own + "-" + std::to_string(*own_start + 1) + "-0d");
  const fs::path own_now =
      folder / ("korveld.new-" + own + "-" + std::to_string(*own_start) + "-0e");
  for (const fs::path& stage : {own_earlier, own_now}) std::ofstream(stage) << "a stage";
  StagedProgram::remove_ended_stages(target);
  EXPECT_FALSE(fs::exists(own_earlier))
      << "a stage of an earlier run of this process's id was kept";
  EXPECT_TRUE(fs::exists(own_now)) << "this run's own stage was removed";
  fs::remove_all(folder);
}

// The new program takes the replaced one's mode whole, whoever it lets write (the rule is the
// replaced file's, not the update's), through a link to it; with no program there, rwxr-xr-x.
TEST(PlaceProgram, StageTakesTheModeOfTheProgramItReplaces) {
  const fs::path folder =
      fs::temp_directory_path() / ("korvel-place-mode-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const struct {
    const char* name;
    std::optional<fs::perms> replaced;  // none: no program there
    bool through_link;
    fs::perms staged;
  } cases[] = {
      {"usual", fs::perms(0755), false, fs::perms(0755)},
      {"owner-only", fs::perms(0700), false, fs::perms(0700)},
      {"group-writable", fs::perms(0775), false, fs::perms(0775)},
      {"other-writable", fs::perms(0777), false, fs::perms(0777)},
      {"not-executable", fs::perms(0640), false, fs::perms(0640)},
      {"through-link", fs::perms(0750), true, fs::perms(0750)},
      {"missing", std::nullopt, false, fs::perms(0755)},
  };
  for (const auto& c : cases) {
    const fs::path real = folder / (std::string(c.name) + "-real");
    const fs::path target = c.through_link ? folder / c.name : real;
    if (c.replaced) {
      std::ofstream(real) << "old";
      fs::permissions(real, *c.replaced);
      if (c.through_link) fs::create_symlink(real, target);
    }
    auto staged = StagedProgram::beside(target);
    ASSERT_TRUE(staged) << c.name;
    ASSERT_TRUE(staged->write("new")) << c.name;
    ASSERT_TRUE(staged->finish_as(target)) << c.name;
    EXPECT_EQ(fs::status(staged->path()).permissions() & fs::perms::mask, c.staged) << c.name;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvel::platform::local_boundary

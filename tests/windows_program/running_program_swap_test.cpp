// `korvel update` and an install put a new program in the place of the one that runs. Windows keeps
// a running program's file from being replaced or removed but lets it be renamed: the old program
// moves aside and the new one takes its name, and the old one comes back when the new one cannot.
#include "platform/local_boundary/place_program.h"
#include "release/http/self_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace self_replace = korvel::self_replace;

namespace {

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A folder of the test's own holding a copy of child_words as korvel.exe, started and waiting;
// the child is ended and the folder removed with it.
class RunningProgram {
 public:
  RunningProgram() {
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    const fs::path beside = fs::path(std::wstring(own, length)).parent_path();
    folder_ = fs::temp_directory_path() / ("program-swap-" + std::to_string(GetCurrentProcessId()) +
                                           "-" + std::to_string(GetTickCount64()));
    fs::create_directories(folder_);
    program_ = folder_ / "korvel.exe";
    fs::copy_file(beside / "child_words.exe", program_);
    std::wstring command = L"\"" + program_.wstring() + L"\" --wait";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &start, &started)) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
    }
  }
  ~RunningProgram() {
    if (process_) {
      TerminateProcess(process_, 0);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Ends it now (its status 0, the end checked) rather than with the folder.
  void end() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 0);
    EXPECT_EQ(WaitForSingleObject(process_, 10000), WAIT_OBJECT_0);
    DWORD status = 1;
    EXPECT_TRUE(GetExitCodeProcess(process_, &status));
    EXPECT_EQ(status, 0u);
    CloseHandle(process_);
    process_ = nullptr;
  }
  bool started() const { return process_ != nullptr; }
  bool still_runs() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  const fs::path& folder() const { return folder_; }
  const fs::path& program() const { return program_; }

 private:
  fs::path folder_;
  fs::path program_;
  HANDLE process_ = nullptr;
};

}  // namespace

TEST(RunningProgramSwap, TheRunningProgramMovesAsideAndTheNewOneTakesItsName) {
  RunningProgram running;
  ASSERT_TRUE(running.started()) << "child_words.exe did not start: " << GetLastError();
  const std::string old_program = file_text(running.program());

  auto installed = self_replace::install_program_bytes("the new program", running.program());
  ASSERT_TRUE(installed) << installed.error().full_text();

  EXPECT_EQ(file_text(running.program()), "the new program");
  std::vector<std::string> others;
  for (const std::string& name : names_in(running.folder())) {
    if (name != "korvel.exe") others.push_back(name);
  }
  ASSERT_EQ(others.size(), 1u) << "the old program alone beside the new one";
  EXPECT_TRUE(self_replace::is_moved_aside_name(others[0], "korvel.exe")) << others[0];
  EXPECT_EQ(file_text(running.folder() / others[0]), old_program);
  EXPECT_TRUE(running.still_runs());
}

TEST(RunningProgramSwap, ANewProgramThatCannotBePlacedLeavesTheOldOneUnderItsName) {
  RunningProgram running;
  ASSERT_TRUE(running.started()) << "child_words.exe did not start: " << GetLastError();
  const std::string old_program = file_text(running.program());

  // A stage that is gone by the time it is placed: the old program has moved aside already.
  auto swapped = self_replace::swap_in_staged_binary(running.folder() / "korvel.exe.new-1-a",
                                                     running.program());
  ASSERT_FALSE(swapped);
  EXPECT_NE(swapped.error().full_text().find("the old one was put back"), std::string::npos)
      << swapped.error().full_text();

  EXPECT_EQ(file_text(running.program()), old_program);
  EXPECT_EQ(names_in(running.folder()), std::vector<std::string>{"korvel.exe"});
}

// An install's program over one a terminal holder runs: the running one moves aside to
// "{name}.old-{ticks}" and the stage takes its name; what was moved aside stays while it runs and
// goes at the next sweep once it has ended.
TEST(RunningProgramSwap, AProgramInUseMovesAsideForTheStageAndGoesOnceItHasEnded) {
  namespace boundary = korvel::platform::local_boundary;
  RunningProgram running;
  ASSERT_TRUE(running.started()) << "child_words.exe did not start: " << GetLastError();
  const std::string old_program = file_text(running.program());
  {
    auto stage = boundary::StagedProgram::beside(running.program());
    ASSERT_TRUE(stage) << stage.error().full_text();
    ASSERT_TRUE(stage->write("the new program"));
    ASSERT_TRUE(stage->finish(korvel::files::FileAccess::owner_writes_others_run));
    const auto placed = stage->place();
    ASSERT_TRUE(placed) << placed.error().full_text();
  }
  EXPECT_EQ(file_text(running.program()), "the new program");
  std::vector<std::string> others;
  for (const std::string& name : names_in(running.folder())) {
    if (name != "korvel.exe") others.push_back(name);
  }
  ASSERT_EQ(others.size(), 1u) << "the old program alone beside the new one";
  const std::string prefix = "korvel.exe.old-";
  ASSERT_TRUE(others[0].starts_with(prefix)) << others[0];
  EXPECT_EQ(others[0].find_first_not_of("0123456789", prefix.size()), std::string::npos);
  EXPECT_EQ(file_text(running.folder() / others[0]), old_program);
  EXPECT_TRUE(running.still_runs());

  boundary::StagedProgram::remove_moved_aside(running.program());
  EXPECT_EQ(names_in(running.folder()).size(), 2u) << "kept while it runs";
  running.end();
  boundary::StagedProgram::remove_moved_aside(running.program());
  EXPECT_EQ(names_in(running.folder()), std::vector<std::string>{"korvel.exe"});
}

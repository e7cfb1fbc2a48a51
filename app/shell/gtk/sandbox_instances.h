#pragma once

// The web engine's sandbox makes a folder for each process it starts in the runtime folder
// (".flatpak/webkit-{pid}-{n}", with the process's details) and leaves it after the process ends:
// about two for each torn-out window opened and closed, for as long as the program runs. While the
// window runs, those whose process has ended are removed as they end (EndedSandboxRemoval); at
// the program's end, once the window shell and its engine processes have ended, all of this run's
// are removed: those named with this process's id, through the file door (never through a link,
// never one another account made). At a window's start, those of runs whose process no longer
// runs (killed before their end) are removed the same way; a running process's, another
// program's, and any name not of that form are left as they are.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/waits/task_wait.h"

namespace korvel::app::engine {

// Removes this run's folders below `runtime_folder`/.flatpak; the words of each that could not go.
std::vector<std::string> remove_this_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder);

// Removes the folders below `runtime_folder`/.flatpak of runs whose process is gone; the words
// of each that could not go.
std::vector<std::string> remove_ended_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder);

// Removes this run's folders below `runtime_folder`/.flatpak whose process has ended, as the
// sandbox wrote its number there ("bwrapinfo.json", its "child-pid"); one with no number yet (its
// process starting) or whose process runs is left. The words of each that could not go.
std::vector<std::string> remove_this_runs_ended_sandbox_folders(
    const std::filesystem::path& runtime_folder);

// While the window runs, each process the engine starts in its sandbox leaves its folder when it
// ends (a page's process of each window opened and closed, and of each page that ended): the
// folders of ended processes are removed as they end, looked for every kSandboxEndsLookEvery on
// a thread of its own, only in the run's own engine folder and only this account's. Its end
// ends the thread (a look under way first).
inline constexpr std::chrono::milliseconds kSandboxEndsLookEvery{500};
class EndedSandboxRemoval {
 public:
  explicit EndedSandboxRemoval(std::filesystem::path run_folder);
  ~EndedSandboxRemoval();
  EndedSandboxRemoval(const EndedSandboxRemoval&) = delete;
  EndedSandboxRemoval& operator=(const EndedSandboxRemoval&) = delete;

 private:
  void watch();

  const std::filesystem::path run_folder_;
  std::mutex mutex_;
  TaskCondition changed_;
  bool over_ = false;
  std::thread watcher_;
};

}  // namespace korvel::app::engine

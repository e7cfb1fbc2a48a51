#include "app/shell/gtk/sandbox_instances.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/files/file_uses.h"
#include "core/files/folder_removal.h"
#include "core/files/process_id.h"
#include "core/files/whole_read.h"
#include "platform/processes.h"

namespace korvel::app::engine {

namespace {

// Past this many entries the listing stops: the folder is the sandbox's, a few per run.
constexpr int kListBound = 4096;

constexpr std::string_view kPrefix = "webkit-";
// The longest process number read from a name.
constexpr std::size_t kLongestNumber = 18;

bool digits(std::string_view text) {
  return !text.empty() && text.size() <= kLongestNumber &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process a sandbox folder's name ("webkit-{pid}-{n}") was made by; none for another name.
std::optional<std::int64_t> run_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view process = name.substr(0, dash);
  if (!digits(process) || !digits(name.substr(dash + 1))) return std::nullopt;
  return std::stoll(std::string(process));
}

// The sandbox's note of the process it started in `folder` ("child-pid": N in its
// "bwrapinfo.json"); none while it is not written, or names no number.
std::optional<std::int64_t> sandboxed_process(const std::filesystem::path& folder) {
  auto note = files::read_whole_file(folder / "bwrapinfo.json", files::uses::kEngineSandboxInfo);
  if (!note || !*note) return std::nullopt;
  constexpr std::string_view kKey = "\"child-pid\"";
  const std::string& text = **note;
  auto at = text.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  at = text.find_first_not_of(" \t\r\n:", at + kKey.size());
  if (at == std::string::npos) return std::nullopt;
  const auto end = text.find_first_not_of("0123456789", at);
  const std::string_view number =
      std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (!digits(number)) return std::nullopt;
  return std::stoll(std::string(number));
}

// Removes each folder below `runtime_folder`/.flatpak whose run `removed_run` takes.
std::vector<std::string> remove_runs(
    const std::filesystem::path& runtime_folder,
    const std::function<bool(std::int64_t)>& removed_run,
    const std::function<bool(const std::filesystem::path&)>& removed = nullptr) {
  std::vector<std::string> failed;
  const std::filesystem::path instances = runtime_folder / ".flatpak";
  std::vector<std::filesystem::path> taken;
  std::error_code error;
  std::filesystem::directory_iterator entries(instances, error);
  int listed = 0;
  for (; !error && entries != std::filesystem::directory_iterator() && listed < kListBound;
       entries.increment(error), ++listed) {
    const auto run = run_of(entries->path().filename().string());
    if (run && removed_run(*run) && (!removed || removed(entries->path()))) {
      taken.push_back(entries->path());
    }
  }
  for (const auto& folder : taken) {
    if (auto removed =
            files::remove_folder_and_files(folder, files::uses::kEngineSandboxInstanceFolder);
        !removed) {
      failed.push_back(removed.error().full_text());
    }
  }
  return failed;
}

}  // namespace

std::vector<std::string> remove_this_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder) {
  const std::int64_t self = files::this_process().number();
  return remove_runs(runtime_folder, [self](std::int64_t run) { return run == self; });
}

std::vector<std::string> remove_ended_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder) {
  const std::int64_t self = files::this_process().number();
  // A process that runs keeps its folders, whichever program it is: one whose number was taken
  // again is left to a later start.
  return remove_runs(runtime_folder, [self](std::int64_t run) {
    return run != self && run > 0 && !platform::process_exists(files::ProcessId(run));
  });
}

std::vector<std::string> remove_this_runs_ended_sandbox_folders(
    const std::filesystem::path& runtime_folder) {
  const std::int64_t self = files::this_process().number();
  return remove_runs(
      runtime_folder, [self](std::int64_t run) { return run == self; },
      [](const std::filesystem::path& folder) {
        const auto process = sandboxed_process(folder);
        return process && *process > 0 && !platform::process_exists(files::ProcessId(*process));
      });
}

EndedSandboxRemoval::EndedSandboxRemoval(std::filesystem::path run_folder)
    : run_folder_(std::move(run_folder)) {
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // No thread for it (a start at the edge of its memory): the folders go at the run's end.
  }
}

EndedSandboxRemoval::~EndedSandboxRemoval() {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void EndedSandboxRemoval::watch() {
  std::unique_lock lock(mutex_);
  while (!changed_.wait_until(
      lock, TaskClock::now() + kSandboxEndsLookEvery, [&] { return over_; }, nullptr)) {
    lock.unlock();
    (void)remove_this_runs_ended_sandbox_folders(run_folder_);
    lock.lock();
  }
}

}  // namespace korvel::app::engine

#include "app/shell/gtk/sandbox_instances.h"

#include <system_error>

#include "core/files/file_uses.h"
#include "core/files/folder_removal.h"
#include "core/files/process_id.h"

namespace korvel::app::engine {

namespace {

// Past this many entries the listing stops: the folder is the sandbox's, a few per run.
constexpr int kListBound = 4096;

bool this_runs(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (std::size_t at = prefix.size(); at < name.size(); ++at) {
    if (name[at] < '0' || name[at] > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> remove_this_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder) {
  std::vector<std::string> failed;
  const std::filesystem::path instances = runtime_folder / ".flatpak";
  const std::string prefix = "webkit-" + std::to_string(files::this_process().number()) + "-";
  std::vector<std::filesystem::path> ours;
  std::error_code error;
  std::filesystem::directory_iterator entries(instances, error);
  int listed = 0;
  for (; !error && entries != std::filesystem::directory_iterator() && listed < kListBound;
       entries.increment(error), ++listed) {
    const std::string name = entries->path().filename().string();
    if (this_runs(name, prefix)) ours.push_back(entries->path());
  }
  for (const auto& folder : ours) {
    if (auto removed =
            files::remove_folder_and_files(folder, files::uses::kEngineSandboxInstanceFolder);
        !removed) {
      failed.push_back(removed.error().full_text());
    }
  }
  return failed;
}

}  // namespace korvel::app::engine

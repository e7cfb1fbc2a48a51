#include "app/shell/gtk/engine_run_folder.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_lock.h"
#include "core/files/folder_removal.h"
#include "core/files/process_id.h"
#include "core/result/result_try.h"
#include "platform/processes.h"

namespace korvel::app::engine {

namespace {

constexpr std::string_view kPrefix = "korvel-engine.";
// Past this many entries of the runtime folder the look for ended runs stops.
constexpr int kListBound = 4096;
constexpr std::size_t kLongestNumber = 18;
// The kernel's highest process number (PID_MAX_LIMIT, 4194304) has seven digits.
constexpr std::string_view kWidestRun = "1234567";
// The engine's bus proxies' sockets, made from this template beneath its runtime folder.
constexpr std::string_view kBusProxySocket = "webkitgtk/bus-proxy-XXXXXX";

const files::FolderUse& kUse = files::uses::kEngineSandboxInstanceFolder;
// What the engine makes in a run's folder: its bus proxies' sockets, its sandbox folders with
// their files (".flatpak/webkit-{pid}-{n}/…"), a few folders deep; far past it, the removal stops
// in words.
constexpr files::TreeBound kRunFolderTree{.depth = 16, .entries = 4096};

// The process a folder's name ("korvel-engine.{pid}") was made by; none for another name.
std::optional<std::int64_t> run_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  if (name.empty() || name.size() > kLongestNumber ||
      name.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoll(std::string(name));
}

// Whether the folder `name` of `parent` is a run's that is gone: this account's, its lock held
// by nobody, and no run of this program at its number (one that made it a moment ago and has not
// yet taken its lock still runs: the process of its number runs this program as this account; a
// process that took the number since, another program or another account's, is no such run).
bool of_an_ended_run(const files::Folder& parent, const files::Name& name) {
  // Another account's, a link, or no folder: not this account's run's.
  auto folder = parent.subfolder(name, kUse);
  if (!folder) return false;
  auto locked = files::try_lock_folder(std::move(*folder));
  if (!locked || !*locked) return false;
  const auto run = run_of(name.text());
  return run && !platform::runs_this_program_as_this_account(files::ProcessId(*run));
}

// Removes the folder `name` of `parent` and all the engine made in it, once it is found to be a
// folder of this account's own (never through a link).
Status<> remove_run_folder(const files::Folder& parent, const files::Name& name) {
  if (auto found = parent.subfolder(name, kUse); !found) return found.error();
  return files::remove_folder_tree(parent, name, kUse, kRunFolderTree);
}

// The folder `path` leads to now, a link at its name followed by the folder door, where it is of
// this account's alone and nobody else may change the way to it.
std::optional<files::Folder> folder_at_the_name_now(const std::filesystem::path& path) {
  auto folder = files::Folder::open(path, files::uses::kRuntimeFolderLedTo);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

}  // namespace

struct EngineRunFolder::Held {
  std::mutex mutex;
  std::optional<files::Folder> parent;
  std::optional<files::Name> name;
  std::optional<files::FolderLock> lock;
  std::optional<files::FileIdentity> identity;

  bool at_its_name() {
    std::lock_guard guard(mutex);
    if (!parent || !name || !identity) return false;
    auto again = files::Folder::open(parent->path(), kUse);
    if (!again) return false;
    auto there = again->status_of(*name);
    return there && *there && (**there).identity == *identity;
  }

  // Again at a later end: what the engine made meanwhile goes too, and a folder gone already is
  // none to remove.
  std::vector<std::string> remove() {
    std::lock_guard guard(mutex);
    if (!parent || !name) return {};
    std::vector<std::string> failed;
    const auto remove_from = [&](const files::Folder& folder) {
      if (auto there = folder.status_of(*name); there && !*there) return;
      if (auto removed = remove_run_folder(folder, *name); !removed) {
        failed.push_back(removed.error().full_text());
      }
    };
    remove_from(*parent);
    // The runtime folder removed or replaced under the start, before the engine's processes
    // began: the engine makes its folders again by their paths, in whatever folder of this
    // account's the runtime folder's name leads to now, through a link too (one another account
    // made, or others may write, is left to it).
    if (auto again = folder_at_the_name_now(parent->path())) remove_from(*again);
    return failed;
  }
};

EngineRunFolder::EngineRunFolder(std::filesystem::path path, std::shared_ptr<Held> held)
    : path_(std::move(path)), held_(std::move(held)) {}

EngineRunFolder::~EngineRunFolder() {
  (void)held_->remove();
}

bool EngineRunFolder::at_its_name() const {
  return held_->at_its_name();
}

std::function<std::vector<std::string>()> EngineRunFolder::removal() const {
  return [held = held_] { return held->remove(); };
}

Result<std::unique_ptr<EngineRunFolder>> EngineRunFolder::make(
    const std::filesystem::path& runtime, const std::optional<std::string>& wayland_name) {
  auto parent = files::Folder::open(runtime, kUse);
  if (!parent) return parent.error();
  // Short: the engine's sockets inside it are named by paths of at most 108 bytes.
  auto name =
      files::Name::of(std::string(kPrefix) + std::to_string(files::this_process().number()));
  if (!name) return name.error();
  // Of an earlier run that had this process's number, and is gone.
  if (auto there = parent->status_of(*name); there && *there) {
    auto earlier = parent->subfolder(*name, kUse);
    if (!earlier) return earlier.error();
    auto locked = files::try_lock_folder(std::move(*earlier));
    if (!locked) return locked.error();
    if (!*locked) {
      return Error("cannot make " + (parent->path() / name->text()).string(),
                   "another run holds it");
    }
    if (auto removed = remove_run_folder(*parent, *name); !removed) return removed.error();
  }
  auto made = parent->create_subfolder(*name, kUse);
  if (!made) return made.error();
  auto held = std::make_shared<Held>();
  held->parent = std::move(*parent);
  held->name = *name;
  if (auto there = held->parent->status_of(*name); there && *there) {
    held->identity = (**there).identity;
  }
  const std::filesystem::path path = made->path();
  auto locked = files::try_lock_folder(std::move(*made));
  if (!locked || !*locked) {
    (void)held->remove();
    return Error("cannot hold " + path.string(),
                 locked ? std::string("another run holds it") : locked.error().full_text());
  }
  held->lock = std::move(**locked);
  auto folder = std::unique_ptr<EngineRunFolder>(new EngineRunFolder(path, held));
  if (wayland_name) {
    // The toolkit and the engine's sandbox reach the compositor by its name in their runtime
    // folder: the name here, made beneath the folder this run holds, leads to the socket the
    // display was reached at.
    auto linked = [&]() -> Status<> {
      KORVEL_ASSIGN_OR_RETURN(const auto display, files::Name::of(*wayland_name));
      return held->lock->folder().make_link(display, runtime / *wayland_name);
    }();
    if (!linked) {
      return Error{"cannot name the Wayland display " + *wayland_name + " in " + path.string(),
                   linked.error().full_text()};
    }
  }
  return folder;
}

std::string longest_engine_socket_path(const std::filesystem::path& runtime,
                                       const std::optional<std::string>& wayland_name) {
  const std::filesystem::path run = runtime / (std::string(kPrefix) + std::string(kWidestRun));
  std::string longest = (run / kBusProxySocket).string();
  if (wayland_name) {
    std::string link = (run / *wayland_name).string();
    if (link.size() > longest.size()) longest = std::move(link);
  }
  return longest;
}

std::vector<std::string> remove_ended_runs_engine_folders(const std::filesystem::path& runtime) {
  auto parent = files::Folder::open(runtime, kUse);
  if (!parent) return {};
  const std::int64_t self = files::this_process().number();
  std::vector<files::Name> ended;
  std::error_code error;
  std::filesystem::directory_iterator entries(runtime, error);
  int listed = 0;
  for (; !error && entries != std::filesystem::directory_iterator() && listed < kListBound;
       entries.increment(error), ++listed) {
    const std::string text = entries->path().filename().string();
    const auto run = run_of(text);
    if (!run || *run == self) continue;
    auto name = files::Name::of(text);
    if (name) ended.push_back(std::move(*name));
  }
  std::vector<std::string> failed;
  for (const files::Name& name : ended) {
    if (!of_an_ended_run(*parent, name)) continue;
    if (auto removed = remove_run_folder(*parent, name); !removed) {
      failed.push_back(removed.error().full_text());
    }
  }
  return failed;
}

}  // namespace korvel::app::engine

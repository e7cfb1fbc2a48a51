#include "app/shell/gtk/window_display.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/shell/gtk/engine_run_folder.h"
#include "core/files/account.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/os_error.h"
#include "core/files/path_name.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/path_status.h"
#include "platform/user_folders.h"

namespace korvel::app {
namespace {

constexpr std::string_view kNoWindow =
    "; the web engine keeps its sockets and sandbox folders there, so no window is opened (name a "
    "runtime folder of this account's own in XDG_RUNTIME_DIR, or start with --headless)";

constexpr std::string_view kNoWindowForHomePlaces =
    "; the web engine's sandbox takes files from there, so no window is opened (name folders of "
    "this account's own in HOME and XDG_CACHE_HOME, or start with --headless)";

// One folder the engine makes its sandbox folders in: the folder itself (not a link), this
// account's, that no other account may write. `must_be_there`: one that is not is refused too
// (the engine would make it, and every folder above it, wherever the path leads).
Status<> check_engine_folder(const std::filesystem::path& folder, std::string_view words,
                             bool must_be_there) {
  const std::string named = std::string(words) + " " + folder.string();
  auto status = platform::status_of_path(folder);
  if (!status) return Error{named + " cannot be read", status.error().message()};
  if (!*status) {
    if (must_be_there) return Error{named + " is not there"};
    return Unit{};
  }
  const files::FileStatus& found = **status;
  if (found.kind == files::FileKind::link) return Error{named + " is a link, not a folder"};
  if (found.kind != files::FileKind::folder) return Error{named + " is no folder"};
  if (!files::owner_passes(found.owner, files::OwnerRule::this_account)) {
    return Error{named + " belongs to another account, " +
                 platform::local_boundary::account_text(found.owner)};
  }
  if (files::others_may_write_folder(found)) {
    return Error{"another account may write " + named + files::others_write_note(found) +
                 files::unchecked_mount_fix(found)};
  }
  return Unit{};
}

// The base folders' rule: a cache folder that is not there is made, 0700, when it is first
// needed (a new account has none). Only the folder itself, where the folder above it is there,
// by the folder door (which makes nothing through a link at its name and syncs the new entry in
// its parent); what it makes, or finds made by another in the meantime, is checked as one found
// there.
void make_missing_cache_folder(const std::filesystem::path& cache) {
  if (auto status = platform::status_of_path(cache); !status || *status) return;
  auto name = files::Name::of(files::path_utf8(cache.filename()));
  auto above = files::Folder::open(cache.parent_path(), files::uses::kUserNamedFolder);
  if (name && above) (void)above->subfolder(*name, files::uses::kCacheFolderMade);
}

// With no runtime folder named, the engine keeps its sandbox folders in the cache folder, in
// ".flatpak" there: both are checked as the runtime folder is, for a link or another account's.
Status<> check_engine_cache_folder() {
  auto cache = platform::user_folder_as_named(platform::UserFolder::cache);
  if (!cache) return cache.error();
  make_missing_cache_folder(*cache);
  KORVEL_TRY(check_engine_folder(*cache, "the cache folder", true));
  return check_engine_folder(*cache / ".flatpak", "the engine's sandbox folder", false);
}

// With a runtime folder named the engine's sandbox still takes files of the home folder (its
// display's authority, its sound's settings) and of the cache folder (its fonts' cache) into its
// processes: each of the two that is there is held to the owner rule, a link to a folder taken as
// that folder (a home often is one). One that is not there is left alone: the sandbox passes over
// what is not there, and fails (ending the program by a signal) on what it may not read or what
// is no folder.
Status<> check_engine_home_places() {
  constexpr std::pair<platform::UserFolder, std::string_view> kPlaces[] = {
      {platform::UserFolder::home, "the home folder"},
      {platform::UserFolder::cache, "the cache folder"}};
  for (const auto& [which, words] : kPlaces) {
    auto folder = platform::user_folder_as_named(which);
    if (!folder) continue;
    const std::string named = std::string(words) + " " + folder->string();
    auto status = platform::path_status(*folder, platform::LinkAtEnd::followed);
    if (!status && status.error() == files::SystemCondition::not_found) continue;
    if (!status) return Error{named + " cannot be read", files::os_error_text(status.error())};
    if (status->kind != files::FileKind::folder) return Error{named + " is no folder"};
    if (!files::owner_passes(status->owner, files::OwnerRule::this_account)) {
      return Error{named + " belongs to another account, " +
                   platform::local_boundary::account_text(status->owner)};
    }
    if (files::others_may_write_folder(*status)) {
      return Error{"another account may write " + named + files::others_write_note(*status) +
                   files::unchecked_mount_fix(*status)};
    }
  }
  return Unit{};
}

// The engine makes its sockets beneath its run's folder in `folder`, and the toolkit reaches a
// Wayland display there by a link: a path past a socket's bound is refused before either starts
// (the engine's own failure to make its bus proxy's socket ended the program by a signal, and
// left its folder and the run's sockets).
Status<> check_engine_socket_paths(const std::filesystem::path& folder, std::string_view words,
                                   const std::optional<std::string>& wayland_name) {
  const std::string longest = engine::longest_engine_socket_path(folder, wayland_name);
  if (longest.size() <= engine::kLongestSocketPath) return Unit{};
  return Error{fmt::format(
      "{} {} is too long a path for the web engine's sockets: the longest it makes there, {}, "
      "takes up to {} bytes, and a socket's path holds at most {}",
      words, folder.string(), longest, longest.size(), engine::kLongestSocketPath)};
}

// The folder the engine's run folder goes in: the runtime folder when one is named, else the
// cache folder.
Result<std::filesystem::path> engine_parent_folder(const platform::DisplayNames& names) {
  if (names.runtime_folder) return *names.runtime_folder;
  return platform::user_folder_as_named(platform::UserFolder::cache);
}

std::string_view engine_parent_words(const platform::DisplayNames& names) {
  return names.runtime_folder ? "the runtime folder" : "the cache folder";
}

// The web engine's sandbox reaches a Wayland display only by its name in the runtime folder
// (the folder and the name joined): a whole path in WAYLAND_DISPLAY leads its processes nowhere,
// and the engine ends the program with a signal for it. A whole path to a socket in that folder
// is handed on as its name there; one elsewhere is refused in words.
Status<> name_wayland_display_in(const std::filesystem::path& runtime, const std::string& named) {
  const std::filesystem::path path(named);
  // A plain name is a socket in the runtime folder; a relative path (such as "../x") is taken
  // from there, and must lead back into it.
  if (!path.is_absolute() && named.find('/') == std::string::npos) return Unit{};
  const std::filesystem::path socket =
      (path.is_absolute() ? path : runtime / path).lexically_normal();
  std::error_code error;
  const bool inside = !socket.filename().empty() &&
                      std::filesystem::equivalent(socket.parent_path(), runtime, error) && !error;
  if (!inside) {
    return Error{"the Wayland display " + named + " is a socket outside the runtime folder " +
                 runtime.string() +
                 "; the web engine's sandboxed processes reach a Wayland display only by its "
                 "name in the runtime folder: name a socket there in WAYLAND_DISPLAY (such as "
                 "wayland-0), or start with --headless"};
  }
  ::setenv("WAYLAND_DISPLAY", socket.filename().c_str(), 1);
  return Unit{};
}

// A runtime folder named by what is no whole path is none (the base-folder rule), and the
// refusal of the cache folder in its place says so: it would otherwise tell the user to name the
// runtime folder they named.
std::string not_used_runtime_folder(const platform::DisplayNames& names) {
  if (names.runtime_folder) return {};
  const auto named = platform::passed_over_folder_value(platform::UserFolder::runtime);
  if (!named) return {};
  return platform::user_folder_named_by(platform::UserFolder::runtime) + " names " +
         one_line_text(*named).text() + ", which is no whole path and is not used; ";
}

}  // namespace

Result<platform::ReachedDisplay> settle_window_display() {
  ::unsetenv("GDK_BACKEND");
  const platform::DisplayNames names = platform::display_names_now();
  // The engine's sockets and sandbox folders go to the runtime folder when one is named (the
  // cache folder when none is): one another account could reach is refused before any use.
  const auto usable = names.runtime_folder
                          ? platform::check_window_runtime_folder(*names.runtime_folder)
                          : check_engine_cache_folder();
  if (!usable) {
    return Error(not_used_runtime_folder(names) + usable.error().full_text() +
                 std::string(kNoWindow));
  }
  if (names.runtime_folder) {
    if (auto places = check_engine_home_places(); !places) {
      return Error(places.error().full_text() + std::string(kNoWindowForHomePlaces));
    }
  }
  // With no runtime folder named, the engine's is the cache folder, checked above.
  auto engine_parent = engine_parent_folder(names);
  if (!engine_parent) return engine_parent.error();
  const auto no_window = [](const Error& error) {
    return Error(error.full_text() + std::string(kNoWindow));
  };
  if (auto fits =
          check_engine_socket_paths(*engine_parent, engine_parent_words(names), std::nullopt);
      !fits) {
    return no_window(fits.error());
  }
  KORVEL_ASSIGN_OR_RETURN(auto display, platform::reach_window_display(names));
  if (display.kind == platform::DisplayKind::x11) {
    if (names.wayland) ::unsetenv("WAYLAND_DISPLAY");
    // The display as it was checked: the engine's sandbox reaches the socket file of the number
    // as written (":01372" led its processes to no display).
    ::setenv("DISPLAY", display.name.c_str(), 1);
  }
  if (display.kind == platform::DisplayKind::wayland) {
    KORVEL_TRY(name_wayland_display_in(*engine_parent, display.name));
    const char* named = std::getenv("WAYLAND_DISPLAY");
    if (auto fits = check_engine_socket_paths(*engine_parent, engine_parent_words(names),
                                              std::optional<std::string>(named ? named : ""));
        !fits) {
      return no_window(fits.error());
    }
  }
  return display;
}

}  // namespace korvel::app

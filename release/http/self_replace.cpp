#include "release/http/self_replace.h"
#include "platform/local_boundary/own_program.h"
#include "platform/path_status.h"

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/files/path_name.h"
#include "core/result/result_try.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <optional>
#include "core/files/path_text.h"

namespace korvel::self_replace {

namespace {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

Status<> place_after_moving_aside(const files::Folder& folder, const files::Name& staged,
                                  const files::Name& name, const files::Name& aside) {
  // A running program's file may be renamed but not replaced on Windows: the old program takes
  // the aside name, then the new one the program's; on any failure the old one is put back.
  if (auto moved = folder.rename(name, aside, files::OnNameHeld::refuse); !moved) {
    if (!moved.error().renamed) return with_context("move the old binary aside", moved.error());
  }
  auto placed = folder.rename(staged, name, files::OnNameHeld::refuse);
  if (placed) return Unit{};
  // In place, and only the folder's sync failed: said in its own words.
  if (placed.error().renamed) return with_context("place the new binary", placed.error());
  if (auto back = folder.rename(aside, name, files::OnNameHeld::refuse); !back) {
    if (!back.error().renamed) {
      return make_error(
          fmt::format("place the new binary: {}; the old one could not be put back "
                      "and is kept as {}: {}",
                      placed.error().full_text(), aside.text(), back.error().full_text()));
    }
  }
  return with_context("place the new binary (the old one was put back)", placed.error());
}

}  // namespace

Result<fs::path> running_program_path() {
  auto path = platform::local_boundary::running_program_path();
  if (!path) {
    const std::error_code& failed = path.error();
    return Error{"could not locate running CLI binary",
                 fmt::format("{} (os error {})", failed.message(), failed.value())};
  }
  return std::move(*path);
}

Result<ProgramOnDisk> look_at_program(const fs::path& target) {
  const auto found = platform::status_of_path(target);
  if (!found) {
    return make_error(
        fmt::format("looking at {}: {}", files::path_utf8(target), found.error().message()));
  }
  if (!*found) return ProgramOnDisk{};
  const files::FileStatus& status = **found;
  return ProgramOnDisk{true, status.identity, static_cast<std::int64_t>(status.size),
                       status.changed_ns};
}

Status<> check_program_unchanged(const fs::path& target, const ProgramOnDisk& before) {
  KORVEL_ASSIGN_OR_RETURN(const ProgramOnDisk now, look_at_program(target));
  if (now == before) return Unit{};
  return make_error(
      fmt::format("{} was replaced by another update while this one ran; nothing was changed. Run "
                  "`korvel update` again to compare the release with the program there now",
                  files::path_utf8(target)));
}

Result<platform::local_boundary::StagedProgram> stage_program_bytes(std::string_view bytes,
                                                                    const fs::path& target) {
  // What a killed update left beside the program goes before this run stages its own.
  platform::local_boundary::StagedProgram::remove_ended_stages(target);
  auto staged = platform::local_boundary::StagedProgram::beside(target);
  if (!staged) return std::move(staged.error());
  // A part of a program is of no use, and on a full disk it holds the last of the space: the
  // stage goes with its failure.
  auto written = staged->write(bytes);
  // The stage takes the access of the program it replaces.
  if (written) written = staged->finish_as(target);
  if (!written) {
    return with_context(
        fmt::format("writing staged binary to {}", files::path_utf8(staged->path())),
        written.error());
  }
  return std::move(*staged);
}

Status<> install_program_bytes(std::string_view bytes, const fs::path& target) {
  auto staged = stage_program_bytes(bytes, target);
  if (!staged) return std::move(staged.error());
  if (auto swapped = swap_in_staged_binary(staged->path(), target); !swapped) return swapped;
  staged->placed();
  return sync_program_folder(target);
}

Status<> sync_program_folder(const fs::path& target) {
  return platform::local_boundary::sync_folder_of(target);
}

Status<> swap_in_staged_binary(const fs::path& staged, const fs::path& target) {
  const std::string moving =
      fmt::format("move {} to {}", files::path_utf8(staged), files::path_utf8(target));
  const auto name = files::Name::of(files::path_utf8(target.filename()));
  const auto staged_name = files::Name::of(files::path_utf8(staged.filename()));
  if (!name || !staged_name)
    return make_error(fmt::format("{} names no program", files::path_utf8(target)));
  if (staged.parent_path() != target.parent_path()) {
    return make_error(fmt::format("{}: the stage is not beside the program", moving));
  }
  // Replaced only where nobody but this account or root could put another program in its place.
  KORVEL_ASSIGN_OR_RETURN(const auto folder,
                          files::Folder::open(folder_of(target), files::uses::kOwnProgramFolder));
  const auto move_onto = [&](const files::Name& from, const files::Name& to) {
    return folder.rename(from, to, files::OnNameHeld::replace);
  };
  auto direct = move_onto(*staged_name, *name);
  if (direct) return Unit{};
  // In place, and only its folder's sync failed: said in the program folder's own words.
  if (direct.error().renamed) return sync_program_folder(target);
  const Error direct_error = direct.error();
  auto found = folder.status_of(*name);
  if (!found || !*found) return with_context(moving, direct_error);
  sweep_moved_aside_binaries(target);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return make_error("system clock is before the Unix epoch");
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::optional<files::Name> aside;
  for (;; ++stamp) {
    KORVEL_ASSIGN_OR_RETURN(aside, files::Name::of(fmt::format("{}.{}.old", name->text(), stamp)));
    KORVEL_ASSIGN_OR_RETURN(const auto held, folder.status_of(*aside));
    if (!held) break;
  }
  // The new program and the old swap names in one step, so that the name leads to one of them
  // at every moment; the old then moves from the stage's name to its own.
  if (folder.exchange(*staged_name, *name)) {
    // The new program is in place: an old one left under the stage's name goes with the next
    // update's sweep of stages.
    (void)folder.rename(*staged_name, *aside, files::OnNameHeld::refuse);
    return Unit{};
  }
  // Where no two names swap in one step (Windows, some file systems), both stayed as they were.
  if (auto placed = place_after_moving_aside(folder, *staged_name, *name, *aside); !placed) {
    return with_context(
        fmt::format("replace {} ({})", files::path_utf8(target), direct_error.full_text()),
        placed.error());
  }
  return Unit{};
}

bool is_moved_aside_name(std::string_view entry, std::string_view target_name) {
  if (entry.size() <= target_name.size() || entry.substr(0, target_name.size()) != target_name) {
    return false;
  }
  std::string_view rest = entry.substr(target_name.size());
  if (rest == ".old") return true;
  if (rest.size() < 6 || rest.front() != '.' || !rest.ends_with(".old")) return false;
  rest = rest.substr(1, rest.size() - 5);
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  return !rest.empty();
}

void sweep_moved_aside_binaries(const fs::path& target) {
  const std::string name = files::path_utf8(target.filename());
  auto folder = files::Folder::open(folder_of(target), files::uses::kOwnProgramFolder);
  if (!folder) return;
  auto entries = folder->list();
  if (!entries) return;
  for (const std::string& entry : *entries) {
    if (!is_moved_aside_name(entry, name)) continue;
    // A copy still running from it keeps the file alive; a later sweep gets it.
    if (auto moved_aside = files::Name::of(entry)) (void)folder->remove(*moved_aside);
  }
}

std::string restart_program_text(std::string_view target) {
  constexpr std::string_view kExtended = "\\\\?\\";
  constexpr std::string_view kExtendedUnc = "\\\\?\\UNC\\";
  if (target.starts_with(kExtended) && !target.starts_with(kExtendedUnc)) {
    return std::string(target.substr(kExtended.size()));
  }
  return std::string(target);
}

std::string restart_script(std::string_view ping, std::string_view sc, std::string_view service,
                           std::string_view program) {
  const std::string pause = fmt::format("\"{}\" 127.0.0.1 -n 3 >nul", ping);
  const std::string quoted_sc = fmt::format("\"{}\"", sc);
  const std::string relaunch = fmt::format("start \"\" \"{}\"", program);
  if (service.empty()) return fmt::format("{} & {}", pause, relaunch);
  return fmt::format(
      "{0} & {1} query {2} >nul 2>&1 & if not errorlevel 1 ({1} stop {2} >nul 2>&1 & {0} & {1} "
      "start {2} >nul 2>&1) else ({3})",
      pause, quoted_sc, service, relaunch);
}

}  // namespace korvel::self_replace

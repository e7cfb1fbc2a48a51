#include "release/http/self_replace.h"

#include "core/files/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

namespace korvel::self_replace {

namespace {

namespace fs = std::filesystem;

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

Status<> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error{os_error(errno)};
  return Unit{};
}

}  // namespace

Result<fs::path> running_program_path() {
  std::error_code failed;
  fs::path path = fs::read_symlink("/proc/self/exe", failed);
  if (failed) {
    return Error{"could not locate running CLI binary",
                 fmt::format("{} (os error {})", failed.message(), failed.value())};
  }
  return path;
}

Result<platform::local_boundary::StagedProgram> stage_program_bytes(std::string_view bytes,
                                                                    const fs::path& target) {
  auto staged = platform::local_boundary::StagedProgram::beside(target);
  if (!staged) return std::move(staged.error());
  struct stat info {};
  const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
  // A part of a program is of no use, and on a full disk it holds the last of the space: the
  // stage goes with its failure.
  auto written = staged->write(bytes);
  if (written) written = staged->finish(mode);
  if (!written) {
    return with_context(fmt::format("writing staged binary to {}", staged->path().string()),
                        written.error());
  }
  return std::move(*staged);
}

Status<> install_program_bytes(std::string_view bytes, const fs::path& target) {
  auto staged = stage_program_bytes(bytes, target);
  if (!staged) return std::move(staged.error());
  if (auto swapped = swap_in_staged_binary(staged->path(), target); !swapped) return swapped;
  staged->placed();
  sync_program_folder(target);
  return Unit{};
}

void sync_program_folder(const fs::path& target) {
  platform::local_boundary::sync_folder_of(target);
}

Status<> swap_in_staged_binary(const fs::path& staged, const fs::path& target) {
  auto direct = rename_file(staged, target);
  if (direct) return Unit{};
  const Error direct_error = direct.error();
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return with_context(fmt::format("move {} to {}", staged.string(), target.string()),
                        direct_error);
  }
  sweep_moved_aside_binaries(target);
  const std::string name = target.filename().string();
  if (name.empty()) return make_error(fmt::format("{} has no file name", target.string()));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return make_error("system clock is before the Unix epoch");
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  fs::path aside;
  for (;; ++stamp) {
    aside = target.parent_path() / fmt::format("{}.{}.old", name, stamp);
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(aside, ignored))) break;
  }
  if (auto moved = rename_file(target, aside); !moved) {
    return with_context(fmt::format("replace {} ({}): move the current binary aside to {}",
                                    target.string(), direct_error.full_text(), aside.string()),
                        moved.error());
  }
  auto placed = rename_file(staged, target);
  if (placed) return Unit{};
  if (auto restored = rename_file(aside, target); restored) {
    return with_context(fmt::format("move {} to {}; the previous binary was restored",
                                    staged.string(), target.string()),
                        placed.error());
  } else {
    return with_context(
        fmt::format("move {} to {}; restoring the previous binary from {} also failed: {}",
                    staged.string(), target.string(), aside.string(), restored.error().full_text()),
        placed.error());
  }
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
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  std::error_code failed;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, failed);
  if (failed) return;
  for (const auto& entry : entries) {
    const std::string entry_name = entry.path().filename().string();
    if (!is_moved_aside_name(entry_name, name)) continue;
    std::error_code removal;
    // A copy still running from it keeps the file alive; a later sweep gets it.
    fs::remove(entry.path(), removal);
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

// A program file checked on Windows: opened by its path with its links followed by the system,
// held sharing neither write nor delete (so nobody can change, rename or remove it until the
// start is done), then checked by what it led to: the file, the folder that holds it and every
// folder above it, each by its handle's owner and access list.
//
// Where the rules meet a system without a sticky bit: a folder above the one that holds the
// program may let others add names (C:\ lets every user make a folder), as a sticky folder does
// on Linux, but grant them no right to replace or remove what it holds or itself (access_grants.h);
// the folder that holds the program, like the program itself, may let nobody else write.

#include <windows.h>

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/account_windows.h"
#include "core/files/file_status_windows.h"
#include "core/files/folder_writers.h"
#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/local_boundary/program_windows.h"

namespace korvel::platform::local_boundary {
namespace {

FileRefusal refused(std::string reason) {
  return FileRefusal{{}, std::move(reason)};
}

FileRefusal system_error(files::SystemError code) {
  return FileRefusal{code, {}};
}

bool trusted_owner(const files::FileStatus& status) {
  return files::owner_passes(status.owner, files::OwnerRule::this_account_or_root);
}

// The owner as a refusal names it: its security identifier.
std::string owner_words(const files::FileStatus& status) {
  return files::sid_text(files::AccountBody::sid(status.owner));
}

// The path a handle reached, as the system names it, without the "\\?\" it gives.
Result<std::filesystem::path, files::SystemError> final_path_of(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD size =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (size == 0) return files::last_system_error();
    if (size < path.size()) {
      path.resize(size);
      if (path.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + path.substr(8));
      if (path.starts_with(L"\\\\?\\")) return std::filesystem::path(path.substr(4));
      return std::filesystem::path(path);
    }
    path.resize(size + 1);
  }
  return files::system_error_of_code(ERROR_FILENAME_EXCED_RANGE);
}

Result<files::UniqueFd, files::SystemError> open_held(const std::filesystem::path& path,
                                                      bool folder) {
  // A program is held sharing neither write nor delete; a folder on the way is only looked at.
  const DWORD share =
      folder ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
  const DWORD access = folder ? FILE_READ_ATTRIBUTES | READ_CONTROL
                              : GENERIC_READ | FILE_READ_ATTRIBUTES | READ_CONTROL;
  const HANDLE opened = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return files::last_system_error();
  return files::own_win_handle(opened);
}

// `holder`, which holds what is checked, by its owner and by who else may write it; every
// folder above it by its owner.
std::optional<FileRefusal> folders_refusal(const std::filesystem::path& holder) {
  bool holding = true;
  for (std::filesystem::path folder = holder;; folder = folder.parent_path()) {
    auto opened = open_held(folder, true);
    if (!opened) return system_error(opened.error());
    const bool root = !folder.has_relative_path() || folder == folder.parent_path();
    auto status = files::detail::status_of_handle(files::win_handle_of(*opened));
    if (!status) return refused("its folder " + files::path_utf8(folder) + " cannot be looked at");
    if (!trusted_owner(*status)) {
      return refused(fmt::format("its folder {} {} ({})", files::path_utf8(folder),
                                 kOwnedByAnotherAccount, owner_words(*status)));
    }
    if (files::others_may_write_folder(*status) &&
        (holding || files::detail::others_may_replace(files::win_handle_of(*opened), root))) {
      return refused(
          fmt::format("{} its folder {}", kWritableByAnotherAccount, files::path_utf8(folder)));
    }
    holding = false;
    if (root) return std::nullopt;
  }
}

enum class Looked { file, folder };

Result<CheckedProgram, FileRefusal> check(const std::filesystem::path& path, Looked looked) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return system_error(ec);
  auto opened = open_held(absolute, looked == Looked::folder);
  if (!opened) return system_error(opened.error());
  const HANDLE handle = files::win_handle_of(*opened);
  auto status = files::detail::status_of_handle(handle);
  if (!status) return refused("it cannot be looked at: " + status.error().full_text());
  auto reached = final_path_of(handle);
  if (!reached) return system_error(reached.error());
  if (looked == Looked::folder) {
    if (status->kind != files::FileKind::folder) {
      return system_error(files::system_error_of_code(ERROR_DIRECTORY));
    }
    if (auto refusal = folders_refusal(*reached)) return std::move(*refusal);
    return CheckedProgram(std::move(*opened), *reached, status->identity);
  }
  if (status->kind != files::FileKind::regular) return refused("it is not a regular file");
  if (!trusted_owner(*status)) {
    return refused(fmt::format("it {} ({})", kOwnedByAnotherAccount, owner_words(*status)));
  }
  if (status->others_may_write) return refused(fmt::format("{} it", kWritableByAnotherAccount));
  if (auto refusal = folders_refusal(reached->parent_path())) return std::move(*refusal);
  return CheckedProgram(std::move(*opened), *reached, status->identity);
}

}  // namespace

Result<CheckedProgram, FileRefusal> open_program_file(const std::filesystem::path& path) {
  return check(path, Looked::file);
}

// Where a program is installed, its file is this account's or the system's, both of which the
// check takes already.
Result<CheckedProgram, FileRefusal> open_code_file(const std::filesystem::path& path) {
  return check(path, Looked::file);
}

std::optional<std::string> program_folder_refusal(const std::filesystem::path& folder) {
  auto checked = check(folder, Looked::folder);
  if (checked) return std::nullopt;
  if (!checked.error().reason.empty()) return std::move(checked.error().reason);
  return "it cannot be looked at: " + files::os_error_text(checked.error().code);
}

}  // namespace korvel::platform::local_boundary

// A program put in place on Windows: its stage made beside the target with an access list for
// its owner alone while it is written, given its access on its handle, flushed, and renamed over
// the target by its handle, and the folder flushed. Windows keeps a running program's file from
// being replaced but lets it be renamed: a target in use (a terminal holder of the node runs it)
// moves aside to "{target}.old-{ticks}" first, and what was moved aside goes once nothing runs it.

#include "platform/local_boundary/place_program.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <cstring>
#include <vector>

#include "core/files/durable_copy.h"
#include "core/files/file_status_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/native_access.h"
#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"
#include "platform/local_boundary/detail/stage_names.h"

namespace korvel::platform::local_boundary {
namespace {

Error system_error(std::string context, files::SystemError code) {
  return Error{std::move(context), files::os_error_text(code)};
}

files::detail::MadeAccess made_access_of(files::FileAccess access) {
  switch (access) {
    case files::FileAccess::owner_writes_others_run:
      return files::detail::MadeAccess::others_read_and_run;
    case files::FileAccess::owner_writes_others_read:
    case files::FileAccess::as_the_users_files:
      return files::detail::MadeAccess::others_read;
    default:
      return files::detail::MadeAccess::owner_only;
  }
}

// The descriptor's access list put on the handle, protected from what its folder would give.
Status<> give_access(HANDLE file, PSECURITY_DESCRIPTOR descriptor, const std::string& context) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (descriptor == nullptr ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) {
    return system_error(context, files::system_error_of_code(ERROR_INVALID_SECURITY_DESCR));
  }
  if (const files::SystemError set = files::detail::set_protected_list(file, dacl)) {
    return system_error(context, set);
  }
  return Unit{};
}

Status<> flush_and_close(files::UniqueFd& file, const std::filesystem::path& path) {
  if (!::FlushFileBuffers(files::win_handle_of(file))) {
    return system_error("writing " + files::path_utf8(path), files::last_system_error());
  }
  if (const files::SystemError failed = file.close()) {
    return system_error("writing " + files::path_utf8(path), failed);
  }
  return Unit{};
}

// Removes the file at `path` when it is still `identity` (and, for a stage another run left,
// this account's regular file), by its handle.
void remove_if_still(const std::filesystem::path& path,
                     const std::optional<files::FileIdentity>& identity) {
  const HANDLE opened =
      ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return;
  const files::UniqueFd held = files::own_win_handle(opened);
  auto status = files::detail::status_of_handle(opened);
  if (!status || status->kind != files::FileKind::regular) return;
  if (identity ? status->identity != *identity
               : !files::owner_passes(status->owner, files::OwnerRule::this_account)) {
    return;
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(opened, FileDispositionInfo, &disposition, sizeof disposition);
}

// Renames the file `file` is a handle of (opened with DELETE) to `to`; the system's error, or
// ERROR_SUCCESS.
DWORD rename_by_handle(HANDLE file, const std::filesystem::path& to, bool replace) {
  const std::wstring target = to.wstring();
  std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
  if (!::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(storage.size()))) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

// Now in .NET's ticks (100 ns since the year 1, UTC), as the moved-aside names count them.
std::uint64_t ticks_now() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // From the year 1 to 1601, where FILETIME starts.
  constexpr std::uint64_t kTicksBefore1601 = 504911232000000000ULL;
  return ((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) + kTicksBefore1601;
}

// A file opened by its name, not through a link at it, for its rename.
files::UniqueFd open_for_rename(const std::filesystem::path& path) {
  return files::own_win_handle(
      ::CreateFileW(path.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Puts `stage` (a handle opened with DELETE) at `target`, where a program runs that the system
// keeps from being replaced: the program moves aside to "{target}.old-{ticks}" and the stage takes
// its name; when the stage cannot, the program comes back. The system's error, or ERROR_SUCCESS.
DWORD place_beside_program_in_use(HANDLE stage, const std::filesystem::path& target) {
  const files::UniqueFd program = open_for_rename(target);
  if (!program.valid()) return ::GetLastError();
  std::uint64_t ticks = ticks_now();
  std::filesystem::path aside;
  DWORD moved = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < detail::kStageNameTries &&
                        (moved == ERROR_FILE_EXISTS || moved == ERROR_ALREADY_EXISTS);
       ++attempt, ++ticks) {
    aside = detail::moved_aside_path(target, ticks);
    moved = rename_by_handle(files::win_handle_of(program), aside, false);
  }
  if (moved != ERROR_SUCCESS) return moved;
  const DWORD placed = rename_by_handle(stage, target, false);
  if (placed != ERROR_SUCCESS) (void)rename_by_handle(files::win_handle_of(program), target, false);
  return placed;
}

}  // namespace

StagedProgram::~StagedProgram() {
  if (placed_) return;
  file_.close();
  // Only the file this run made: a name another run took since is left to that run.
  remove_if_still(path_, identity_);
}

Result<StagedProgram> StagedProgram::beside(const std::filesystem::path& target) {
  const std::string context = "staging " + files::path_utf8(target);
  const files::detail::MadeSecurity owner_only(files::detail::MadeAccess::owner_only);
  SECURITY_ATTRIBUTES security{sizeof security, owner_only.descriptor(), FALSE};
  DWORD failed = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < detail::kStageNameTries && failed == ERROR_FILE_EXISTS;
       ++attempt) {
    std::filesystem::path path = detail::stage_path(target, files::this_run());
    const HANDLE made = ::CreateFileW(
        path.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, 0,
        &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      failed = ::GetLastError();
      continue;
    }
    files::UniqueFd file = files::own_win_handle(made);
    auto status = files::detail::status_of_handle(made);
    if (!status) return Error{context, status.error().full_text()};
    return StagedProgram(std::move(file), std::move(path), target, status->identity);
  }
  return system_error(context, files::system_error_of_code(failed));
}

void StagedProgram::remove_ended_stages(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string target_name = files::path_utf8(target.filename());
  std::error_code unread;
  for (std::filesystem::directory_iterator entries(folder, unread), end; !unread && entries != end;
       entries.increment(unread)) {
    const std::string name = files::utf8_of(entries->path().filename().wstring());
    if (detail::stage_of_an_ended_run(name, target_name)) {
      remove_if_still(entries->path(), std::nullopt);
    }
  }
}

void StagedProgram::remove_moved_aside(const std::filesystem::path& target) {
  // Only beside a program whole at its own name: a placement cut short between its renames left
  // the moved-aside one as the only copy.
  const files::UniqueFd program = open_for_rename(target);
  if (!program.valid()) return;
  auto kept = files::detail::status_of_handle(files::win_handle_of(program));
  if (!kept || kept->kind != files::FileKind::regular) return;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string target_name = files::path_utf8(target.filename());
  std::vector<std::filesystem::path> aside;
  std::error_code unread;
  for (std::filesystem::directory_iterator entries(folder, unread), end; !unread && entries != end;
       entries.increment(unread)) {
    const std::string name = files::utf8_of(entries->path().filename().wstring());
    if (detail::is_moved_aside(name, target_name)) aside.push_back(entries->path());
  }
  // One still running refuses its removal and stays.
  for (const std::filesystem::path& path : aside) remove_if_still(path, std::nullopt);
}

Status<> StagedProgram::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(files::win_handle_of(file_), bytes.data(), piece, &written, nullptr)) {
      return system_error("writing " + files::path_utf8(path_), files::last_system_error());
    }
    bytes.remove_prefix(written);
  }
  return Unit{};
}

Status<> StagedProgram::copy_from(const files::OpenFile& source, files::StopToken stop) {
  auto copied = files::copy_contents(files::NativeAccess::handle(source), file_.get(), stop);
  if (!copied) return Error{"writing " + files::path_utf8(path_), copied.error().message};
  return Unit{};
}

Status<> StagedProgram::finish(files::FileAccess access) {
  const files::detail::MadeSecurity given(made_access_of(access));
  if (auto set = give_access(files::win_handle_of(file_), given.descriptor(),
                             "writing " + files::path_utf8(path_));
      !set) {
    return set;
  }
  return flush_and_close(file_, path_);
}

Status<> StagedProgram::finish_as(const std::filesystem::path& replaced) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // The replaced program's access list, its link followed; the owner's alone when it cannot be
  // read.
  const DWORD read =
      ::GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return finish(files::FileAccess::owner_only);
  const auto set =
      give_access(files::win_handle_of(file_), descriptor, "writing " + files::path_utf8(path_));
  ::LocalFree(descriptor);
  if (!set) return set;
  return flush_and_close(file_, path_);
}

Status<> StagedProgram::place() {
  const std::string context = "moving " + files::path_utf8(path_) + " into place";
  const HANDLE stage =
      ::CreateFileW(path_.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (stage == INVALID_HANDLE_VALUE) return system_error(context, files::last_system_error());
  const files::UniqueFd held = files::own_win_handle(stage);
  const DWORD replaced = rename_by_handle(stage, target_, true);
  if (replaced != ERROR_SUCCESS) {
    // Windows keeps a running program's file from being replaced, but lets it be renamed: the
    // program in use moves aside, and the new one takes its name; on any failure the old one
    // comes back.
    if (replaced != ERROR_ACCESS_DENIED) {
      return system_error(context, files::system_error_of_code(replaced));
    }
    if (place_beside_program_in_use(stage, target_) != ERROR_SUCCESS) {
      return system_error(context, files::system_error_of_code(replaced));
    }
  }
  placed_ = true;
  return sync_folder_of(target_);
}

Status<> sync_folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (const files::SystemError error = files::detail::flush_folder_at(folder.wstring())) {
    return system_error(
        "syncing " + files::path_utf8(folder) + ", so the new program may not survive a power loss",
        error);
  }
  return Unit{};
}

}  // namespace korvel::platform::local_boundary

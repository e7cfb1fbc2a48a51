// The folder door on Windows: every entry opened beneath the folder's handle, its reparse point
// (if one) itself and never what it leads to; renames and removals by the entry's handle.

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/files/file_status_windows.h"
#include "core/files/folder.h"
#include "core/files/folder_rules.h"
#include "core/files/native_access.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"
#include "core/files/run_temporary.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
// A rename or a removal over a file another program holds without delete sharing is tried this
// many times, a little longer apart each time, before the sharing violation is the answer.
constexpr int kHeldFileTries = 4;
constexpr DWORD kHeldFilePauseMs = 10;

// The POSIX forms of a rename and a removal by handle (Windows 10 1607 on), by the values the
// system takes: declared here, since the headers give them only to builds for that release on
// (or, for the NT layer's, not at all).
constexpr auto kRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
// A second name by handle: FILE_LINK_INFORMATION, which has the older rename form's fields.
constexpr auto kLinkInformation = static_cast<FILE_INFORMATION_CLASS>(11);
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
// What an NT call answers for a form it does not know or take.
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD flags;
};

Error named_error(const std::filesystem::path& path, const SystemError& error) {
  return path_refusal(PathRefusal::path_then_system_words, path_utf8(path), os_error_text(error));
}

std::wstring wide_name(const Name& name) {
  // A Name is UTF-8 by its rule (path_name.h).
  return wide_of(name.text()).value_or(std::wstring());
}

bool held_by_another(const SystemError& error) {
  return error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION;
}

// `act` again while another program holds the file, a bounded number of times.
template <typename Act>
SystemError while_held(const Act& act) {
  SystemError error = act();
  for (int tried = 1; error && held_by_another(error) && tried < kHeldFileTries; ++tried) {
    ::Sleep(kHeldFilePauseMs * static_cast<DWORD>(tried));
    error = act();
  }
  return error;
}

// The plain rename of the entry `entry` holds (opened with DELETE) to `as` in `folder`, never
// over an entry there.
bool rename_held_entry(HANDLE folder, HANDLE entry, const std::wstring& as) {
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFORMATION) + as.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(as.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, as.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(entry, &io, info, static_cast<ULONG>(buffer.size()),
                                FileRenameInformation) >= 0;
}

// Removes the entry `entry` holds (opened with DELETE), named `name` in `folder`, its name gone
// at once as on Linux: by POSIX semantics where the system has them; else (an older system, Wine)
// renamed first to a free hidden name of this run and then removed at its last handle's close, so
// that a program holding it open (the log's writer) keeps no name: a list of the folder no longer
// shows it, and a new file of that name may be made at once.
SystemError remove_opened(HANDLE folder, HANDLE entry, const std::wstring& name) {
  DispositionInfoEx posix{kDispositionDelete | kDispositionPosixSemantics};
  if (::SetFileInformationByHandle(entry, kDispositionInfoEx, &posix, sizeof posix)) return {};
  const std::wstring aside =
      wide_of(run_temporary_name(".removed.", detail::random_hex(), "")).value_or(std::wstring());
  const bool set_aside = !aside.empty() && rename_held_entry(folder, entry, aside);
  FILE_DISPOSITION_INFO plain{TRUE};
  if (::SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain)) return {};
  const SystemError error = last_system_error();
  // Not removed: the file keeps its name.
  if (set_aside) (void)rename_held_entry(folder, entry, name);
  return error;
}

detail::MadeAccess access_of(FileAccess access) {
  switch (access) {
    case FileAccess::owner_writes_others_read:
      return detail::MadeAccess::others_read;
    case FileAccess::owner_writes_others_run:
      return detail::MadeAccess::others_read_and_run;
    case FileAccess::as_the_users_files:
      return detail::MadeAccess::inherited;
    default:
      return detail::MadeAccess::owner_only;
  }
}

detail::MadeAccess folder_access(FolderKind kind) {
  return kind == FolderKind::programs_shared ? detail::MadeAccess::others_read_and_run
                                             : detail::MadeAccess::owner_only;
}

}  // namespace

Status<> detail::check_runtime_entry(NativeHandle, const std::filesystem::path&) {
  return Unit{};
}

Result<Folder> Folder::subfolder(const Name& name, const FolderUse& use) const {
  const std::filesystem::path path = path_ / path_of_utf8(name.text());
  const detail::MadeSecurity security(folder_access(use.kind));
  detail::Beneath how;
  how.access = kFolderAccess;
  how.options = FILE_DIRECTORY_FILE;
  if (use.missing == FolderMissing::made) {
    how.disposition = FILE_OPEN_IF;
    how.security = security.descriptor();
  }
  auto opened = detail::open_beneath(win_handle_of(fd_), wide_name(name), how);
  if (!opened) {
    if (opened.error() == SystemCondition::not_a_folder) {
      return detail::subfolder_refusal(path, FileKind::regular);
    }
    if (use.missing == FolderMissing::made && opened.error() != SystemCondition::not_found) {
      return detail::creating_failure(path, opened.error());
    }
    return named_error(path, opened.error());
  }
  KORVEL_ASSIGN_OR_RETURN(const FileStatus status,
                          detail::status_of_handle(win_handle_of(*opened)));
  if (status.kind == FileKind::link && use.kind != FolderKind::user_named) {
    return detail::subfolder_refusal(path, FileKind::link);
  }
  KORVEL_TRY(check_folder(status, path, use));
  // A folder it may have made is an entry of this one: lost at a power loss until this one is
  // flushed (whether the open made it, the call does not say).
  if (use.missing == FolderMissing::made) {
    if (const SystemError error = detail::flush_folder(win_handle_of(fd_))) {
      return detail::creating_failure(path, error);
    }
  }
  return Folder(std::move(*opened), status, path, use);
}

Result<Folder> Folder::create_subfolder(const Name& name, const FolderUse& use) const {
  const std::filesystem::path path = path_ / path_of_utf8(name.text());
  const detail::MadeAccess access = folder_access(use.kind);
  const detail::MadeSecurity security(access);
  if (!security.made(access)) {
    return with_context("creating " + path_utf8(path), make_error("its access could not be set"));
  }
  detail::Beneath how;
  how.access = kFolderAccess | DELETE;
  how.options = FILE_DIRECTORY_FILE;
  how.disposition = FILE_CREATE;
  how.security = security.descriptor();
  auto opened = detail::open_beneath(win_handle_of(fd_), wide_name(name), how);
  if (!opened) return detail::creating_failure(path, opened.error());
  auto status = detail::status_of_handle(win_handle_of(*opened));
  Status<> checked = status ? check_folder(*status, path, use) : Status<>(status.error());
  if (!checked) {
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(win_handle_of(*opened), FileDispositionInfo, &gone, sizeof gone);
    return std::move(checked).error();
  }
  if (const SystemError error = detail::flush_folder(win_handle_of(fd_))) {
    return detail::creating_failure(path, error);
  }
  return Folder(std::move(*opened), *status, path, use);
}

Result<OpenFile> Folder::open_file(const Name& name, const FileUse& use) const {
  const std::filesystem::path path = path_ / path_of_utf8(name.text());
  const std::string shown = path_utf8(path);
  const detail::MadeAccess access = access_of(use.access);
  const detail::MadeSecurity security(access);
  detail::Beneath how;
  how.options = FILE_NON_DIRECTORY_FILE;
  switch (use.opening) {
    case FileOpening::read:
      how.access = FILE_GENERIC_READ;
      break;
    case FileOpening::create_new:
    case FileOpening::append:
      if (!security.made(access)) {
        return path_refusal(PathRefusal::path_then_system_words, shown,
                            "its access could not be set");
      }
      // Appending alone, as O_APPEND writes: every write lands at the end.
      how.access = FILE_GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
      how.disposition = use.opening == FileOpening::create_new ? FILE_CREATE : FILE_OPEN_IF;
      how.security = security.descriptor();
      break;
    case FileOpening::replace_whole:
    case FileOpening::unstated:
      return detail::opening_refusal(shown, use);
  }
  auto opened = detail::open_beneath(win_handle_of(fd_), wide_name(name), how);
  if (!opened) {
    if (opened.error() == SystemCondition::exists) {
      return detail::held_name_refusal(shown);
    }
    if (opened.error() == SystemCondition::is_a_folder ||
        opened.error().value() == ERROR_ACCESS_DENIED) {
      // A folder at the name answers a file's open with access denied: say what is there.
      if (auto there = status_of(name); there && *there && (*there)->kind != FileKind::regular) {
        return detail::kind_refusal(shown, (*there)->kind);
      }
    }
    return named_error(path, opened.error());
  }
  KORVEL_ASSIGN_OR_RETURN(const FileStatus status,
                          detail::status_of_handle(win_handle_of(*opened)));
  if (status.kind != FileKind::regular) return detail::kind_refusal(shown, status.kind);
  if (auto refused = detail::file_owner_refusal(shown, status.owner, use.owner)) return *refused;
  return OpenFile(std::move(*opened), status, path);
}

SystemError Folder::rename_entry(const Name& from, const Folder& to, const Name& as,
                                 Renaming how) const {
  // Windows swaps no two entries in one step.
  if (how == Renaming::exchange) return system_error_of_code(ERROR_NOT_SUPPORTED);
  const bool link = how == Renaming::link;
  detail::Beneath source;
  source.access = link ? FILE_READ_ATTRIBUTES : DELETE | FILE_READ_ATTRIBUTES;
  // Its change of name written through, as MoveFileExW's MOVEFILE_WRITE_THROUGH opens it; the
  // folder's sync that a durable change ends with flushes the new name.
  source.options = FILE_WRITE_THROUGH;
  auto entry = detail::open_beneath(win_handle_of(fd_), wide_name(from), source);
  if (!entry) return entry.error();
  const std::wstring target = wide_name(as);
  // The NT layer's rename, which takes the new name beneath RootDirectory as it is (the Win32
  // call makes a relative name a path from the working folder first).
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->RootDirectory = win_handle_of(to.fd_);
  info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  const bool replace = how == Renaming::replace_held;
  if (link) {
    info->ReplaceIfExists = FALSE;
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(
        win_handle_of(*entry), &io, info, static_cast<ULONG>(buffer.size()), kLinkInformation);
    return status >= 0 ? SystemError{} : system_error_of_status(status);
  }
  return while_held([&]() -> SystemError {
    // POSIX semantics first: a held name is replaced even while a reader keeps it open. The
    // first field is a ULONG of flags in the newer form, the BOOLEAN in the older.
    const ULONG flags = kRenamePosixSemantics | (replace ? kRenameReplaceIfExists : 0);
    std::memcpy(buffer.data(), &flags, sizeof flags);
    IO_STATUS_BLOCK io{};
    NTSTATUS status = ::NtSetInformationFile(
        win_handle_of(*entry), &io, info, static_cast<ULONG>(buffer.size()), kRenameInformationEx);
    if (status >= 0) return {};
    // A system or file system without it: the plain rename.
    if (status != kStatusInvalidInfoClass && status != kStatusInvalidParameter &&
        status != kStatusNotSupported && status != kStatusNotImplemented) {
      return system_error_of_status(status);
    }
    const ULONG none = 0;
    std::memcpy(buffer.data(), &none, sizeof none);
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    status = ::NtSetInformationFile(win_handle_of(*entry), &io, info,
                                    static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (status >= 0) return {};
    return system_error_of_status(status);
  });
}

// A FAT or exFAT volume makes no second name of a file: its file system answers the link with
// STATUS_INVALID_DEVICE_REQUEST or STATUS_NOT_SUPPORTED.
bool detail::second_names_refused(const SystemError& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_INVALID_FUNCTION || error.value() == ERROR_NOT_SUPPORTED);
}

// No reparse point is made as a link here, as none is followed (link_hops.h).
SystemError Folder::make_link_entry(const Name&, const std::filesystem::path&) const {
  return system_error_of_code(ERROR_NOT_SUPPORTED);
}

Status<> Folder::remove(const Name& name) const {
  detail::Beneath how;
  how.access = DELETE | FILE_READ_ATTRIBUTES;
  how.options = FILE_NON_DIRECTORY_FILE;
  const auto failed = [&](const SystemError& error) {
    return make_error("removing " + path_utf8(path_ / path_of_utf8(name.text())) + ": " +
                      os_error_text(error));
  };
  auto entry = detail::open_beneath(win_handle_of(fd_), wide_name(name), how);
  if (!entry) {
    if (entry.error() == SystemCondition::not_found) return Unit{};
    return failed(entry.error());
  }
  const SystemError error = while_held(
      [&] { return remove_opened(win_handle_of(fd_), win_handle_of(*entry), wide_name(name)); });
  if (error) return failed(error);
  return Unit{};
}

SystemError detail::remove_entry_of_tree(const Folder& parent, const Name& name) {
  return while_held([&]() -> SystemError {
    // Neither a file's open nor a folder's: a link to a folder is a folder's reparse point, and
    // it is the point itself that is opened and removed.
    detail::Beneath how;
    how.access = DELETE | FILE_READ_ATTRIBUTES;
    auto entry =
        detail::open_beneath(win_handle_of(NativeAccess::handle(parent)), wide_name(name), how);
    if (!entry) {
      if (entry.error() == SystemCondition::not_found) return {};
      return entry.error();
    }
    return remove_opened(win_handle_of(NativeAccess::handle(parent)), win_handle_of(*entry),
                         wide_name(name));
  });
}

Result<Folder> detail::open_folder_within(const Folder& parent, const Name& name,
                                          const FolderUse& use) {
  const std::filesystem::path path = parent.path() / path_of_utf8(name.text());
  detail::Beneath how;
  how.access = kFolderAccess;
  how.options = FILE_DIRECTORY_FILE;
  auto opened =
      detail::open_beneath(win_handle_of(NativeAccess::handle(parent)), wide_name(name), how);
  if (!opened) {
    if (opened.error() == SystemCondition::not_a_folder) {
      return detail::subfolder_refusal(path, FileKind::regular);
    }
    return named_error(path, opened.error());
  }
  KORVEL_ASSIGN_OR_RETURN(const FileStatus status,
                          detail::status_of_handle(win_handle_of(*opened)));
  if (status.kind == FileKind::link) return detail::subfolder_refusal(path, FileKind::link);
  return NativeAccess::folder(std::move(*opened), status, path, use);
}

Status<> remove_named_file(const std::filesystem::path& path, const FolderUse& use) {
  KORVEL_ASSIGN_OR_RETURN(const auto name, Name::of(path_utf8(path.filename())));
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (::GetFileAttributesW(folder_path.wstring().c_str()) == INVALID_FILE_ATTRIBUTES &&
      last_system_error() == SystemCondition::not_found) {
    return Unit{};
  }
  FolderUse as_found = use;
  as_found.missing = FolderMissing::refused;
  KORVEL_ASSIGN_OR_RETURN(const auto folder, Folder::open(folder_path, as_found));
  KORVEL_TRY(folder.remove(name));
  return folder.sync();
}

namespace {

Result<std::optional<FileStatus>> status_beneath(HANDLE folder, const Name& name,
                                                 const std::filesystem::path& path, bool follow) {
  detail::Beneath how;
  how.follow = follow;
  auto entry = detail::open_beneath(folder, wide_name(name), how);
  if (!entry) {
    if (entry.error() == SystemCondition::not_found) return std::optional<FileStatus>();
    return named_error(path, entry.error());
  }
  KORVEL_ASSIGN_OR_RETURN(FileStatus status, detail::status_of_handle(win_handle_of(*entry)));
  return std::optional<FileStatus>(status);
}

}  // namespace

Result<std::optional<FileStatus>> Folder::status_of(const Name& name) const {
  return status_beneath(win_handle_of(fd_), name, path_ / path_of_utf8(name.text()), false);
}

Result<std::optional<FileStatus>> Folder::status_at_end_of(const Name& name) const {
  return status_beneath(win_handle_of(fd_), name, path_ / path_of_utf8(name.text()), true);
}

Result<std::vector<std::string>> Folder::list() const {
  // A listing of its own: the folder opened again beneath its own handle (the empty name), so
  // that each listing starts at the first entry whatever another read of the folder's handle
  // left (Wine does not restart a listing on the same handle).
  detail::Beneath how;
  how.access = FILE_LIST_DIRECTORY;
  how.options = FILE_DIRECTORY_FILE;
  auto listing = detail::open_beneath(win_handle_of(fd_), L"", how);
  if (!listing) return named_error(path_, listing.error());
  // Entries are read into a bounded buffer, a batch at a time.
  std::vector<std::byte> buffer(64 * 1024);
  std::vector<std::string> names;
  for (;;) {
    if (!::GetFileInformationByHandleEx(win_handle_of(*listing), FileFullDirectoryInfo,
                                        buffer.data(), static_cast<DWORD>(buffer.size()))) {
      const SystemError error = last_system_error();
      if (error.value() == ERROR_NO_MORE_FILES) return names;
      return named_error(path_, error);
    }
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        if (names.size() >= use_.list_bound) {
          return detail::listing_bound_refusal(path_, use_.list_bound);
        }
        names.push_back(utf8_of(name));
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

Status<> Folder::sync() const {
  if (const SystemError error = detail::flush_folder(win_handle_of(fd_))) {
    return named_error(path_, error);
  }
  return Unit{};
}

}  // namespace korvel::files

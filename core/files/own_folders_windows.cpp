// The walk's steps on Windows: each component opened beneath the folder before it with the
// reparse point itself opened (never what it leads to), a folder made with its own access list.
// A made folder's name is then flushed in the folder that holds it (flush_folder).

#include "core/files/own_folders.h"

#include "core/files/file_status_windows.h"

namespace korvel::files::detail {

namespace {

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

MadeAccess made_security_of(MadeFolderAccess access) {
  return access == MadeFolderAccess::others_read_and_enter ? MadeAccess::others_read_and_run
                                                           : MadeAccess::owner_only;
}

}  // namespace

Result<WalkStep, SystemError> open_walk_root(const std::filesystem::path& whole) {
  const std::filesystem::path root = whole.root_path();
  auto handle = open_path(L"\\\\?\\" + root.wstring(), kFolderAccess);
  if (!handle) return handle.error();
  auto status = status_of_handle(win_handle_of(*handle), IdentityRead::left_unset);
  if (!status) return last_system_error();
  const bool sticky = !others_may_replace(win_handle_of(*handle), true);
  return WalkStep{std::move(*handle), *status, sticky, root};
}

Result<SeenEntry, SystemError> look_beneath(const WalkStep& here,
                                            const std::filesystem::path& part) {
  Beneath how;
  how.access = kFolderAccess;
  auto opened = open_beneath(win_handle_of(here.handle), part.wstring(), how);
  if (!opened) return opened.error();
  // Looked at and opened through the one handle, which the walk never compares with itself.
  auto status = status_of_handle(win_handle_of(*opened), IdentityRead::left_unset);
  if (!status) return last_system_error();
  SeenEntry entry{*status, std::nullopt};
  if (status->kind == FileKind::folder) {
    // One others may add to, but neither replace nor remove an entry of, is as a sticky folder.
    const bool sticky = !others_may_replace(win_handle_of(*opened), false);
    entry.folder = WalkStep{std::move(*opened), *status, sticky, here.at / part};
  }
  return entry;
}

Result<FileIdentity, SystemError> identity_of_reached(const WalkStep& reached) {
  return identity_of_handle(win_handle_of(reached.handle));
}

// What a folder passes on is in the access list its status was read from.
Status<> read_made_entries_of_reached(WalkStep&) {
  return Unit{};
}

Result<bool, std::string> make_folder_beneath(const WalkStep& here,
                                              const std::filesystem::path& part,
                                              MadeFolderAccess access) {
  const MadeAccess security_access = made_security_of(access);
  const MadeSecurity security(security_access);
  if (!security.made(security_access)) return std::string("its access could not be set");
  Beneath make;
  make.access = kFolderAccess;
  make.disposition = FILE_OPEN_IF;
  make.options = FILE_DIRECTORY_FILE;
  make.security = security.descriptor();
  auto made = open_beneath(win_handle_of(here.handle), part.wstring(), make);
  if (!made) return os_error_text(made.error());
  if (const SystemError error = flush_folder(win_handle_of(here.handle))) {
    return os_error_text(error);
  }
  return true;
}

Result<FileStatus, SystemError> give_made_access(const WalkStep& made, MadeFolderAccess) {
  // Made with its access list already: nothing took from it.
  return made.status;
}

Status<> check_made_access_kept(const WalkStep&, MadeFolderAccess) {
  return Unit{};
}

}  // namespace korvel::files::detail

// Owner-only files on Windows: the file's inherited access list replaced by the file door's list
// of its access (owner-only: full control for the user and the local system account alone; a
// protected DACL) before a byte goes in; a new version written under the
// temporary path and moved over the target.

#include "core/files/owner_only_file.h"

#include "core/files/file_status_windows.h"
#include "core/files/path_text.h"
#include "core/files/process_id.h"

namespace korvel::files {

namespace {

// The words of an owner-only access list the file system did not keep, naming its kind.
std::string access_not_kept(HANDLE file) {
  wchar_t kind[MAX_PATH + 1] = {};
  std::string named = "of a kind it did not say";
  if (::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, kind,
                                      MAX_PATH + 1)) {
    named = path_utf8(std::filesystem::path(kind));
  }
  return "the file system there (" + named +
         ") does not keep the owner-only access list: other accounts may read the file; nothing "
         "was saved. Choose a folder on an NTFS or ReFS volume, or a share that keeps access "
         "lists";
}

Status<> fill_with_access(UniqueFd fd, detail::MadeAccess access, Secret secret,
                          std::string_view bytes) {
  const detail::MadeSecurity security(access);
  if (security.list() == nullptr) return make_error("its access could not be set");
  // The restriction comes first: an existing file keeps its old access list through the open.
  if (const SystemError error = detail::set_protected_list(win_handle_of(fd), security.list())) {
    return make_error(os_error_text(error));
  }
  // Read back: a file system that keeps no access list (FAT, exFAT, some network shares) takes
  // the list without a word and lets everyone read the file.
  if (access == detail::MadeAccess::owner_only && secret == Secret::held) {
    auto kept = detail::status_of_handle(win_handle_of(fd));
    if (!kept) return std::move(kept).error();
    if (kept->others_may_read) return make_error(access_not_kept(win_handle_of(fd)));
  }
  FILE_END_OF_FILE_INFO empty{};
  if (!::SetFileInformationByHandle(win_handle_of(fd), FileEndOfFileInfo, &empty, sizeof empty)) {
    return make_error(os_error_text(last_system_error()));
  }
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    if (!::WriteFile(win_handle_of(fd), bytes.data(), count, &put, nullptr)) {
      return make_error(os_error_text(last_system_error()));
    }
    bytes.remove_prefix(put);
  }
  if (!::FlushFileBuffers(win_handle_of(fd))) return make_error(os_error_text(last_system_error()));
  if (const SystemError error = fd.close()) return make_error(os_error_text(error));
  return Unit{};
}

// Opens or creates the file at `path`, never through a reparse point, made owner-only and then
// given `access`, so that nothing is open to others before its access is set.
Status<> write_with_access(const std::filesystem::path& path, std::string_view bytes,
                           detail::MadeAccess access, Secret secret) {
  const detail::MadeSecurity security(detail::MadeAccess::owner_only);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
  UniqueFd fd = own_win_handle(::CreateFileW(
      path.wstring().c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, FILE_SHARE_READ,
      &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!fd.valid()) return make_error(os_error_text(last_system_error()));
  // A reparse point at the name is opened as itself: nothing is written through it.
  auto status = detail::status_of_handle(win_handle_of(fd));
  if (!status) return std::move(status).error();
  if (status->kind != FileKind::regular) {
    return make_error(path_utf8(path) + " is not a regular file: it is " +
                      std::string(file_kind_words(status->kind)));
  }
  return fill_with_access(std::move(fd), access, secret, bytes);
}

}  // namespace

Status<> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_access(path, bytes, detail::MadeAccess::owner_only, Secret::held);
}

void detail::remove_own_temporary(const std::filesystem::path& path) {
  // Removed by its handle once it is seen to be this account's file.
  UniqueFd fd = own_win_handle(
      ::CreateFileW(path.wstring().c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!fd.valid()) return;
  auto status = detail::status_of_handle(win_handle_of(fd));
  if (!status || status->kind != FileKind::regular ||
      !owner_passes(status->owner, OwnerRule::this_account)) {
    return;
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  ::SetFileInformationByHandle(win_handle_of(fd), FileDispositionInfo, &gone, sizeof gone);
}

Result<Unit, ReplaceError> replace_file_with_access(const std::filesystem::path& target,
                                                    std::string_view bytes, FileAccess access,
                                                    TempOnFailure on_failure,
                                                    const ReplaceStepHook& at_step, Secret secret) {
  const std::filesystem::path temporary = temporary_path_for(target, this_run());
  const auto fail = [&](ReplaceError error) {
    if (on_failure == TempOnFailure::remove) ::DeleteFileW(temporary.wstring().c_str());
    return Result<Unit, ReplaceError>(std::move(error));
  };
  remove_stale_temporaries(target);
  // Windows makes no file without a name: the content goes in under the temporary path.
  if (auto written = write_with_access(temporary, bytes, detail::made_access_of(access), secret);
      !written) {
    return fail(ReplaceError{ReplaceError::Step::writing, temporary, written.error().message});
  }
  if (at_step) at_step(ReplaceStep::content_written);
  if (at_step) at_step(ReplaceStep::temporary_named);
  if (!::MoveFileExW(temporary.wstring().c_str(), target.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(
        ReplaceError{ReplaceError::Step::replacing, target, os_error_text(last_system_error())});
  }
  // Write-through is the move's own promise; its folder flushed too, as on Linux, keeps it where
  // a system takes the flag as a hint.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (const SystemError error = detail::flush_folder_at(folder.wstring())) {
    return fail(ReplaceError{ReplaceError::Step::replacing, target, os_error_text(error)});
  }
  return Unit{};
}

}  // namespace korvel::files

#pragma once

// The door's own view of a Windows handle (Windows types stay out of the door's headers): a
// file's status from its handle, names between UTF-8 and UTF-16, and an open beneath a folder's
// handle that never goes through a reparse point.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/access_grants.h"
#include "core/files/account_windows.h"
#include "core/files/change_time.h"
#include "core/files/file_use.h"
#include "core/files/handle_windows.h"
#include "core/files/open_file.h"
#include "core/files/os_error_windows.h"
#include "core/result/result.h"

namespace korvel::files {

// A file's identity as Windows gives it: its volume's serial number and its 128-bit file id.
struct FileIdentityBody {
  static FileIdentity of(std::uint64_t volume, const std::uint8_t (&file)[16]) {
    FileIdentity identity;
    identity.volume_ = volume;
    std::memcpy(identity.file_.data(), file, sizeof file);
    return identity;
  }
};

// UTF-16 of UTF-8 text; none when the text is no UTF-8.
inline std::optional<std::wstring> wide_of(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), size);
  return out;
}
// UTF-8 of UTF-16 text, a lone surrogate as U+FFFD.
inline std::string utf8_of(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

namespace detail {

// The grants of an access list as the rule of access_grants.h reads them, with the SID of each
// (null where there is none); `dacl` null is a missing list.
inline AccessList access_list_of(PSID owner, PACL dacl, std::vector<PSID>& sids) {
  AccessList list{owner == nullptr ? std::string() : sid_text(owner), std::nullopt};
  if (dacl == nullptr) return list;
  list.grants.emplace();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    AccessGrant grant;
    PSID sid = nullptr;
    if (!::GetAce(dacl, i, &entry)) {
      // An entry that cannot be read may grant anything to anyone.
      grant.mask = access_rights::generic_all;
      grant.sid = "S-1-1-0";
    } else {
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      grant.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
          grant.kind = AccessGrant::Kind::allows;
          break;
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
          grant.kind = AccessGrant::Kind::denies;
          break;
        default:
          grant.kind = AccessGrant::Kind::grants_nothing;
      }
      // The allowing, denying and callback forms keep the mask and the SID in the same places.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      grant.mask = allowed->Mask;
      if (grant.kind != AccessGrant::Kind::grants_nothing) {
        sid = &allowed->SidStart;
        grant.sid = sid_text(sid);
      }
    }
    list.grants->push_back(std::move(grant));
    sids.push_back(sid);
  }
  return list;
}

// What accounts but the owner and the machine's own may do to what `handle` holds, by its access
// list (access_grants.h), with its owner and the one group that may write (where asked for);
// none when its security descriptor cannot be read.
inline std::optional<OthersAccess> others_access_of_handle(
    HANDLE handle, AccessOf of, AccountId* owner = nullptr,
    std::optional<GroupId>* writer = nullptr) {
  PSID owner_sid = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_sid, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<PSID> sids;
  const OthersAccess others = others_access_of(access_list_of(owner_sid, dacl, sids), of);
  if (owner != nullptr) *owner = owner_of_sid(owner_sid);
  if (writer != nullptr && others.only_writer && sids[*others.only_writer] != nullptr) {
    *writer = group_of_sid(sids[*others.only_writer]);
  }
  ::LocalFree(descriptor);
  return others;
}

// The owner, and whether anyone but the owner and the machine's own may write, from the handle's
// security descriptor. A descriptor that cannot be read leaves the owner unfilled (refused by
// every owner rule) and others may write; so does an access list that is missing (a null DACL
// grants everyone everything).
inline void read_access(HANDLE handle, FileStatus& status) {
  const AccessOf of = status.kind == FileKind::folder ? AccessOf::folder : AccessOf::file;
  const auto others =
      others_access_of_handle(handle, of, &status.owner, &status.group_that_may_write);
  status.others_may_write = !others || others->may_write;
  status.others_may_read = !others || others->may_read;
}

// Whether another account may replace or remove what the folder `handle` holds or the folder
// itself, beyond adding an entry beside them (`volume_root`: the handle is a volume's root, which
// nobody renames or removes). A folder whose access cannot be read is one it may.
inline bool others_may_replace(HANDLE handle, bool volume_root) {
  const auto others =
      others_access_of_handle(handle, volume_root ? AccessOf::volume_root : AccessOf::folder);
  return !others || others->may_replace;
}

inline FileKind kind_of(HANDLE handle, DWORD attributes) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return FileKind::character_device;
    case FILE_TYPE_PIPE:
      return FileKind::fifo;
    case FILE_TYPE_DISK:
      break;
    default:
      return FileKind::other;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::folder;
  return FileKind::regular;
}

// Which volume and which file of it `handle` holds. Wine answers the volume's serial through its
// mount manager, another process, which costs a start's worth of round trips when asked of every
// folder on a walk's way.
inline Result<FileIdentity, SystemError> identity_of_handle(HANDLE handle) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint8_t file[16];
    std::memcpy(file, &id.FileId, sizeof file);
    return FileIdentityBody::of(id.VolumeSerialNumber, file);
  }
  // A system or file system without 128-bit ids: the volume's serial and the 64-bit index.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return last_system_error();
  std::uint8_t file[16] = {};
  const std::uint64_t index =
      (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow};
  std::memcpy(file, &index, sizeof index);
  return FileIdentityBody::of(info.dwVolumeSerialNumber, file);
}

// Whether a status reads the handle's identity too, or leaves it unset for its reader to read
// once it needs it (identity_of_handle): a folder the walk passes through is never compared.
enum class IdentityRead { read, left_unset };

// What a handle (opened with READ_CONTROL and FILE_READ_ATTRIBUTES) is.
inline Result<FileStatus> status_of_handle(HANDLE handle,
                                           IdentityRead identity = IdentityRead::read) {
  FileStatus status;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    // A pipe or a console has no basic information: its kind is all there is.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      status.kind = kind_of(handle, 0);
      read_access(handle, status);
      return status;
    }
    return make_error(os_error_text(last_system_error()));
  }
  status.kind = kind_of(handle, basic.FileAttributes);
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  }
  if (identity == IdentityRead::read) {
    auto read = identity_of_handle(handle);
    if (!read) return make_error(os_error_text(read.error()));
    status.identity = *read;
  }
  status.changed_ns =
      changed_ns_of_windows_times(basic.ChangeTime.QuadPart, basic.LastWriteTime.QuadPart)
          .value_or(0);
  status.modified_ns = changed_ns_of_windows_times(basic.LastWriteTime.QuadPart, 0).value_or(0);
  read_access(handle, status);
  return status;
}

// How an entry beneath a folder's handle is opened.
struct Beneath {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | READ_CONTROL;
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;  // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE ...
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;
  PSECURITY_DESCRIPTOR security = nullptr;  // the access a new entry is made with
  bool follow = false;  // what a reparse point leads to, for a look alone (status_at_end_of)
};

// Opens `name` (one component, no separator) beneath `folder`, the reparse point itself when the
// name is one (FILE_OPEN_REPARSE_POINT): never what a link leads to. Fails with the system's
// error.
inline Result<UniqueFd, SystemError> open_beneath(HANDLE folder, std::wstring_view name,
                                                  const Beneath& how) {
  UNICODE_STRING object{};
  object.Buffer = const_cast<PWSTR>(name.data());
  object.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object.MaximumLength = object.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, folder, how.security);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status = ::NtCreateFile(
      &opened, how.access | SYNCHRONIZE, &attributes, &io, nullptr, how.attributes, how.share,
      how.disposition,
      how.options | (how.follow ? 0 : FILE_OPEN_REPARSE_POINT) | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
  if (status < 0) return system_error_of_status(status);
  return own_win_handle(opened);
}

// Puts a folder's names (a rename, a new or a removed entry) on the disk. FlushFileBuffers takes
// only a handle that may write, so the folder is opened again, beneath its own handle, with the
// right to add a file (which every folder this account changes grants it), and flushed. The
// error is the system's.
inline SystemError flush_folder(HANDLE folder) {
  Beneath how;
  how.access = FILE_ADD_FILE;
  how.options = FILE_DIRECTORY_FILE;
  auto flushing = open_beneath(folder, L"", how);
  if (!flushing) return flushing.error();
  if (!::FlushFileBuffers(win_handle_of(*flushing))) return last_system_error();
  return {};
}

// Opens the folder or file at a whole path, the reparse point itself when it is one.
inline Result<UniqueFd, SystemError> open_path(const std::wstring& path, DWORD access) {
  const HANDLE opened = ::CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_system_error();
  return own_win_handle(opened);
}

// The same for the folder at a whole path.
inline SystemError flush_folder_at(const std::wstring& path) {
  auto folder = open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
  if (!folder) return folder.error();
  return flush_folder(win_handle_of(*folder));
}

// Who may do what with a file or a folder a body makes: its own access list, inherited grants
// dropped (a protected DACL), held for as long as the make.
enum class MadeAccess { owner_only, others_read, others_read_and_run, inherited };
class MadeSecurity {
 public:
  explicit MadeSecurity(MadeAccess access) {
    if (access == MadeAccess::inherited) return;
    const std::string me = sid_text(AccountBody::sid(this_account()));
    if (me.empty()) return;
    // The owner and the local system account in full; a private one names no group, for a
    // group's entry is one more account's way in (Wine keeps the Administrators' entry as the
    // file's Unix group bits, open to the account's whole Linux group). A shared one also lets
    // the Administrators change it, as the system's own shared folders do, and everyone else
    // read (and run). Folders pass it on to what they hold.
    std::string text = "D:P(A;OICI;FA;;;" + me + ")(A;OICI;FA;;;SY)";
    if (access == MadeAccess::others_read) text += "(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)";
    if (access == MadeAccess::others_read_and_run) text += "(A;OICI;FA;;;BA)(A;OICI;FRFX;;;WD)";
    const auto wide = wide_of(text);
    if (!wide) return;
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  ~MadeSecurity() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  MadeSecurity(const MadeSecurity&) = delete;
  MadeSecurity& operator=(const MadeSecurity&) = delete;
  // Whether the access asked for could be put in words (inherited access needs none).
  bool made(MadeAccess access) const {
    return access == MadeAccess::inherited || descriptor_ != nullptr;
  }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
  // Its access list; null when none was made.
  PACL list() const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor_ == nullptr ||
        !::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted)) {
      return nullptr;
    }
    return dacl;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Puts `list` on what `handle` holds (opened with WRITE_DAC) as its own, protected
// (SE_DACL_PROTECTED): nothing its folder passes on is merged into it, then or later. Set by the
// handle's own call and not by SetSecurityInfo, which under Wine merges in what the folder passes
// on whatever it is asked (it heeds no PROTECTED_DACL_SECURITY_INFORMATION): a file in a folder
// that grants Everyone read to what it holds would keep that grant. The error is the system's.
inline SystemError set_protected_list(HANDLE handle, PACL list) {
  SECURITY_DESCRIPTOR descriptor;
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
      !::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &descriptor)) {
    return last_system_error();
  }
  return {};
}

// The access list a file made for `access` gets: the owner-only one for owner_only (and for a
// use that makes nothing, the narrowest), the folder's for as_the_users_files.
inline MadeAccess made_access_of(FileAccess access) {
  switch (access) {
    case FileAccess::owner_writes_others_read:
      return MadeAccess::others_read;
    case FileAccess::owner_writes_others_run:
      return MadeAccess::others_read_and_run;
    case FileAccess::as_the_users_files:
      return MadeAccess::inherited;
    default:
      return MadeAccess::owner_only;
  }
}

}  // namespace detail

}  // namespace korvel::files

// Where the per-user folders are on Windows (the known folders, each overridden by the
// environment's variable as the XDG ones override Linux's) and the check of what stands there:
// its owner and its access list.

#include <windows.h>
// The known folders and the access lists; these need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files/os_error.h"
#include "platform/detail/user_folder_check.h"
#include "platform/environment_variables.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

struct Place {
  const char* variable;     // the variable that names it first
  const KNOWNFOLDERID* id;  // the known folder that names it else; none: nowhere
  const char* id_words;     // the known folder's name, as a message says it
  const char* below;        // the folder below the one named, none when it is that one
};

Place place_of(UserFolder which) {
  switch (which) {
    case UserFolder::home:
      return {"USERPROFILE", &FOLDERID_Profile, "Profile", nullptr};
    case UserFolder::config:
    case UserFolder::data:
      return {"APPDATA", &FOLDERID_RoamingAppData, "RoamingAppData", nullptr};
    case UserFolder::state:
    case UserFolder::cache:
      return {"LOCALAPPDATA", &FOLDERID_LocalAppData, "LocalAppData", nullptr};
    case UserFolder::bin:
      return {"LOCALAPPDATA", &FOLDERID_UserProgramFiles, "UserProgramFiles", "Programs"};
    case UserFolder::runtime:
      return {"LOCALAPPDATA", &FOLDERID_LocalAppData, "LocalAppData", nullptr};
  }
  return {"USERPROFILE", &FOLDERID_Profile, "Profile", nullptr};
}

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR named = nullptr;
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &named))) found = named;
  ::CoTaskMemFree(named);
  return found;
}

std::string system_words(DWORD code) {
  return files::os_error_text(files::SystemError(static_cast<int>(code), std::system_category()));
}

// The SID of this process's account, in its token.
struct TokenUser {
  std::vector<unsigned char> bytes;
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(bytes.data())->User.Sid; }
};

std::optional<TokenUser> this_account() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  (void)::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  TokenUser user{std::vector<unsigned char>(size)};
  const bool read =
      size > 0 && ::GetTokenInformation(token, ::TokenUser, user.bytes.data(), size, &size) != 0;
  ::CloseHandle(token);
  if (!read) return std::nullopt;
  return user;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != 0;
}

// The system's own accounts, which stand where root does on Linux.
bool is_system_account(PSID sid) {
  return is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
         is_well_known(sid, WinNtAuthoritySid);
}

std::string sid_text(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "an unknown account";
  std::string shown(text);
  ::LocalFree(text);
  return shown;
}

constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The first account but this one and the system's that the list lets in (`any` access) or lets
// write; none when there is no such account. A missing list lets everyone do anything.
std::optional<std::string> another_let_in(const ACL* list, PSID mine, bool any) {
  if (list == nullptr) return std::string("everyone");
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(list), index, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An entry only inherited by what the folder holds says nothing of the folder itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, mine) || is_system_account(sid) || is_well_known(sid, WinCreatorOwnerSid)) {
      continue;
    }
    if (any || (allowed->Mask & kWrites) != 0) return sid_text(sid);
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

Status<> check_user_place(const std::filesystem::path& path, std::string_view words,
                          UserPlaceKind kind) {
  const bool runtime = kind == UserPlaceKind::runtime_folder;
  const bool folder = kind != UserPlaceKind::file;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Unit{};
    return user_place_refused(path, words, system_words(code));
  }
  if (folder != ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    return user_place_refused(path, words,
                              fmt::format("it is not a {}", folder ? "folder" : "regular file"));
  }
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  const DWORD read = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &list, nullptr, &held);
  if (read != ERROR_SUCCESS) return user_place_refused(path, words, system_words(read));
  const std::unique_ptr<void, decltype(&::LocalFree)> descriptor(held, &::LocalFree);
  const auto mine = this_account();
  if (!mine) return user_place_refused(path, words, system_words(::GetLastError()));
  const bool own = ::EqualSid(owner, mine->sid()) != 0;
  if (!own && (runtime || !is_system_account(owner))) {
    return user_place_refused(path, words,
                              fmt::format("it belongs to another account ({})", sid_text(owner)));
  }
  if (auto other = another_let_in(list, mine->sid(), runtime)) {
    return user_place_refused(
        path, words,
        fmt::format("another account may {} it ({})", runtime ? "enter" : "write", *other));
  }
  return Unit{};
}

}  // namespace detail

ProjectFolderLayout project_folder_layout() {
  return ProjectFolderLayout::known_folders;
}

std::optional<std::string> desktop_session_key() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return std::nullopt;
  return desktop_session_key_from(std::to_string(session));
}

std::string user_folder_named_by(UserFolder which) {
  const Place place = place_of(which);
  return fmt::format("neither {} nor the known folder {}", place.variable, place.id_words);
}

Result<std::filesystem::path> user_folder_as_named(UserFolder which) {
  const Place place = place_of(which);
  std::optional<std::filesystem::path> named;
  if (auto set = environment_value(place.variable); set && !set->empty()) {
    const std::filesystem::path given(*set);
    if (given.is_absolute()) named = place.below ? given / place.below : given;
  }
  if (!named) named = known_folder(*place.id);
  if (!named) return detail::no_user_folder_known(which);
  return std::move(*named);
}

}  // namespace korvel::platform

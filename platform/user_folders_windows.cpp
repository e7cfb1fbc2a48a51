// Where the per-user folders are on Windows (the known folders, each overridden by the
// environment's variable as the XDG ones override Linux's) and the access of what stands there:
// its access list.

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

#include "core/files/account_windows.h"
#include "core/files/named_path_forms.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/text/utf8.h"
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
    case UserFolder::local_data:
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

// The longest access list a refusal shows; past it the list is cut short.
constexpr std::size_t kMostShownAccess = 160;

// Whether the list grants any access to an account but the owner and the machine's own; no list
// grants everyone everything.
bool others_let_in(const ACL* list, PSID owner) {
  if (list == nullptr) return true;
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(list), index, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An entry only inherited by what the folder holds says nothing of the folder itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((owner != nullptr && ::EqualSid(sid, owner)) || files::is_machine_sid(sid)) continue;
    return true;
  }
  return false;
}

// The access list in the system's notation, ASCII alone.
std::string shown_access(PSECURITY_DESCRIPTOR descriptor) {
  LPSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "an access list that cannot be shown";
  }
  std::string shown(text);
  ::LocalFree(text);
  if (shown.size() > kMostShownAccess) shown = shown.substr(0, kMostShownAccess) + "...";
  return shown;
}

}  // namespace

namespace detail {

Result<UserPlaceAccess, files::SystemError> user_place_access(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  const DWORD read = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &list, nullptr, &held);
  if (read != ERROR_SUCCESS)
    return files::SystemError(static_cast<int>(read), std::system_category());
  const std::unique_ptr<void, decltype(&::LocalFree)> descriptor(held, &::LocalFree);
  return UserPlaceAccess{others_let_in(list, owner), shown_access(held)};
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

std::optional<std::filesystem::path> staging_runtime_folder() {
  return std::nullopt;
}

std::optional<std::filesystem::path> account_runtime_folder() {
  auto folder = runtime_folder_as_named();
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

Result<std::filesystem::path> user_folder_as_named(UserFolder which) {
  const Place place = place_of(which);
  std::optional<std::filesystem::path> named;
  if (auto set = environment_value(place.variable); set && !set->empty()) {
    // Its text as the UTF-16 it was, in any spelling of a drive path the system takes ("C:/x",
    // "\\?\C:\x"); one that is no text, or that Windows would take for another folder, is
    // refused in words rather than passed over for the known folder.
    if (!is_valid_utf8(*set)) {
      return Error{fmt::format("{} is not used", place.variable),
                   "it holds a UTF-16 unit that pairs with no other, which names no folder"};
    }
    if (auto refusal = files::named_path_form_refusal(*set, files::PathForms::windows)) {
      return Error{fmt::format("{} is not used", place.variable), *refusal};
    }
    const std::filesystem::path given =
        files::plain_drive_path(files::path_of_utf8(*set), files::PathForms::windows);
    // A folder from the root of whatever drive the current folder is on is no fixed folder
    // either; a relative name is passed over, as XDG's are.
    if (given.has_root_directory() && !given.has_root_name()) {
      return Error{fmt::format("{} is not used", place.variable),
                   fmt::format("{} names a folder on the drive of the current folder, which "
                               "changes with the process, not a fixed one",
                               *set)};
    }
    if (given.is_absolute()) named = place.below ? given / place.below : given;
  }
  if (!named) named = known_folder(*place.id);
  if (!named) return detail::no_user_folder_known(which);
  return std::move(*named);
}

std::vector<std::string> passed_over_folder_variables() {
  return {};
}

std::optional<std::string> passed_over_folder_value(UserFolder) {
  return std::nullopt;
}

RuntimeFolderNamed::RuntimeFolderNamed(const std::filesystem::path&) {}

RuntimeFolderNamed::~RuntimeFolderNamed() = default;

bool same_user_folder_variables(
    const std::function<std::optional<std::string>(std::string_view)>&) {
  return false;
}

}  // namespace korvel::platform

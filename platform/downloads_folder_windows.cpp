// The user's folders on Windows: the known folder of each key of the desktop's user folders,
// checked before it is answered. Windows keeps no user-dirs file.

#include <windows.h>
// The known folders; shlobj.h needs the types of windows.h first.
#include <shlobj.h>

#include <fmt/format.h>

#include "core/result/result_try.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

struct KnownFolder {
  std::string_view key;
  const KNOWNFOLDERID* id;
  std::string_view name;
};

const KnownFolder kKnownFolders[] = {
    {"DOWNLOAD", &FOLDERID_Downloads, "Downloads"},  {"MUSIC", &FOLDERID_Music, "Music"},
    {"PICTURES", &FOLDERID_Pictures, "Pictures"},    {"VIDEOS", &FOLDERID_Videos, "Videos"},
    {"DOCUMENTS", &FOLDERID_Documents, "Documents"}, {"DESKTOP", &FOLDERID_Desktop, "Desktop"},
    {"TEMPLATES", &FOLDERID_Templates, "Templates"}, {"PUBLICSHARE", &FOLDERID_Public, "Public"},
};

}  // namespace

Result<std::optional<std::filesystem::path>> user_dirs_folder(std::string_view key) {
  for (const KnownFolder& known : kKnownFolders) {
    if (known.key != key) continue;
    PWSTR named = nullptr;
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(*known.id, KF_FLAG_DEFAULT, nullptr, &named))) {
      folder = std::filesystem::path(named);
    }
    ::CoTaskMemFree(named);
    if (!folder) return std::optional<std::filesystem::path>{};
    KORVEL_TRY(check_user_folder(*folder, fmt::format("the {} folder", known.name)));
    return folder;
  }
  return std::optional<std::filesystem::path>{};
}

}  // namespace korvel::platform

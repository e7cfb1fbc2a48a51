// The user's folders on Linux from the XDG user-dirs file in the configuration folder, each entry
// checked before it is answered (its text read by user_dirs_entries.cpp).

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/result/result_try.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kFileName = "user-dirs.dirs";

}  // namespace

Result<std::optional<std::filesystem::path>> user_dirs_folder(std::string_view key) {
  KORVEL_ASSIGN_OR_RETURN(const auto config, user_folder(UserFolder::config));
  const std::filesystem::path file = config / kFileName;
  // The user's file: a FIFO or a device in its place names no folder, and is not waited on.
  struct stat found {};
  if (::stat(file.c_str(), &found) != 0 || !S_ISREG(found.st_mode))
    return std::optional<std::filesystem::path>{};
  KORVEL_TRY(check_user_file(file, "the file of the user's folders"));
  KORVEL_ASSIGN_OR_RETURN(const auto opened,
                          files::open_named_file(file, files::uses::kUserFoldersFile));
  KORVEL_ASSIGN_OR_RETURN(
      const auto text,
      opened.read_window(0, static_cast<std::size_t>(files::uses::kUserFoldersFile.bound)));
  const std::string home = home_folder().value_or("");
  auto folder = user_dirs_entry_from(text, key, home);
  if (!folder) return std::optional<std::filesystem::path>{};
  const std::string words = key == "DOWNLOAD" ? std::string("the Downloads folder")
                                              : fmt::format("the folder XDG_{}_DIR names", key);
  KORVEL_TRY(check_user_folder(*folder, words));
  return folder;
}

}  // namespace korvel::platform

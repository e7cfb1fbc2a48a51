#pragma once

// What the user folders' shared rules (user_folders.cpp) ask of a system's body, and the words
// both say a refusal in: for the bodies of user_folders and downloads_folder alone.

#include <filesystem>
#include <string_view>

#include "core/files/os_error.h"
#include "core/result/result.h"
#include "platform/user_folders.h"

namespace korvel::platform::detail {

// What a place the user's folders name must be.
enum class UserPlaceKind {
  folder,          // a folder of this account or the system's that no other account may write
  runtime_folder,  // a folder of this account alone, which no other account may enter
  file,            // a regular file, owned and guarded as `folder`
};

// The check of what stands at `path` (a link to it followed), in user_folders.cpp on the file
// door's status and owner rules: nothing there passes (it is answered as named); anything else
// that is not as `kind` asks is refused in user_place_refused's words.
Status<> check_user_place(const std::filesystem::path& path, std::string_view words,
                          UserPlaceKind kind);

// What the body reads of a place's access beyond the file door's status, for the runtime folder
// and for a refusal's words.
struct UserPlaceAccess {
  // Whether any account but its owner may enter it at all: on Linux any group or others bit of
  // its mode; on Windows a grant of any access in its list to an account but the owner and the
  // machine's own (SYSTEM, Administrators), or no list at all.
  bool others_may_enter = true;
  // The access as the system writes it: "mode 0750" on Linux; on Windows its access list in the
  // system's own notation ("D:(A;;FA;;;WD)"), cut short past a bound.
  std::string shown;
};
// The access of what is at `path` (a link to it followed); the error is the system's.
Result<UserPlaceAccess, files::SystemError> user_place_access(const std::filesystem::path& path);

// "{words} {path} was not used: {why}".
Status<> user_place_refused(const std::filesystem::path& path, std::string_view words,
                            std::string_view why);

// "no configuration folder is known (neither XDG_CONFIG_HOME nor HOME names one)": the folder
// in user_folder_words' words, what would name it in user_folder_named_by's.
Error no_user_folder_known(UserFolder which);

}  // namespace korvel::platform::detail

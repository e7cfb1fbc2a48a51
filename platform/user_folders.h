#pragma once

// The per-user folders of this account (Linux: HOME, the XDG base folders and the entries of
// user-dirs.dirs; Windows: the known folders, each overridden by its environment variable when
// that names an absolute folder, as the XDG ones override Linux's), answered here and nowhere else.
// A folder answered is checked before anything is read from it or written into it: one that another
// account owns or may write is refused in words, never used as found.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform {

enum class UserFolder {
  home,    // $HOME when set and not empty, else the user database's entry
  config,  // $XDG_CONFIG_HOME when absolute, else ~/.config
  data,    // $XDG_DATA_HOME when absolute, else ~/.local/share
  // The data kept on this machine alone (a roaming profile carries no copy of it elsewhere):
  // the data folder here.
  local_data,
  state,    // $XDG_STATE_HOME when absolute, else ~/.local/state
  cache,    // $XDG_CACHE_HOME when absolute, else ~/.cache
  bin,      // $XDG_BIN_HOME when absolute, else ~/.local/bin
  runtime,  // $XDG_RUNTIME_DIR when absolute; no other place stands in for it
};
// A folder none is known of because the home folder it is taken from is not there (Linux), so that
// a caller that says only that none is known can say why.
enum class UserFolderFailure { home_not_there = 1 };

// Windows: home %USERPROFILE%, else the known folder Profile; config and data %APPDATA%, else
// RoamingAppData; local_data, state, cache and runtime %LOCALAPPDATA%, else LocalAppData; bin
// %LOCALAPPDATA%\Programs, else UserProgramFiles.

// The variables of the environment that name a user folder but are passed over by the lookups
// below (on Linux an XDG variable that is not an absolute path; none on Windows), so that a
// caller can take them away from what it starts, which would take them as they are.
std::vector<std::string> passed_over_folder_variables();
// What the variable passed over for `which` is set to (none when it is not set, or is used), for a
// refusal that says why the folder it names is not the one used.
std::optional<std::string> passed_over_folder_value(UserFolder which);

// The variables that name the user's configuration and data folders (HOME and the XDG ones on
// Linux), each as this process's environment writes it and as `theirs` (another process's
// environment, looked up by name) does: the same in every one. Compared as written, never used
// as folders. Windows' processes do not show one another their environment: never the same there.
bool same_user_folder_variables(
    const std::function<std::optional<std::string>(std::string_view)>& theirs);

// How this system lays out a program's own folders within the user's: beneath the XDG base
// folders, one folder named after the application (Linux: "~/.config/korvel"), or beneath the
// known folders, the organisation's, the application's, then the kind's (Windows: the roaming
// application-data folder, answered as `config` and `data`, then "tessim\Korvel\config"; the
// local one, answered as `cache`, must be obtainable too).
enum class ProjectFolderLayout { xdg, known_folders };

// This system's layout: `xdg` here.
ProjectFolderLayout project_folder_layout();

// "the home folder", "the configuration folder", … as a refusal names it.
std::string_view user_folder_words(UserFolder which);

// What would name the folder, as a message that none is known says it in the system's words:
// "neither XDG_CACHE_HOME nor HOME" on Linux ("HOME" for the home folder, "XDG_RUNTIME_DIR" for
// the runtime folder); "neither LOCALAPPDATA nor the known folder LocalAppData" on Windows.
std::string user_folder_named_by(UserFolder which);

// The folder, checked by the file door's rules (its status of the folder, owner_passes and
// others_may_write_folder): one that is there (a link to it followed) must be a folder of this
// account or root that no other account may write (on a folder of this account's, a write grant to
// this account's private group, private_group.h, alone is the account's); the runtime folder must
// be this account's, and no other account may enter it. Each body reads the access as the door's
// status does: Linux the mode (the runtime folder has no group or others bit); Windows the owner
// SID (SYSTEM and Administrators stand for root) and the access list, which lets no account but
// the owner and those write (a missing list lets everyone), nor for the runtime folder in at all.
// A refusal shows the access as the system writes it: "(mode 0777)" on Linux, the access list on
// Windows ("(D:(A;;FA;;;WD))"). One not there yet is answered as named: whoever makes it goes
// through the file door. On Linux a folder taken from the home folder (no XDG variable naming it),
// or the home folder itself, is none when the home folder is not there: whoever made it would make
// the home folder and the folders above it. Errors: "the configuration folder /x was not used: it
// belongs to another account (uid 65534)" ("(SID S-1-5-21-…)" on Windows), "… was not used:
// another account may write it (mode 0777)", "no configuration folder is known (neither
// XDG_CONFIG_HOME nor HOME names one)", "no configuration folder is known (XDG_CONFIG_HOME names
// none, and HOME names /x, which is not there)" ("… (neither XDG_CONFIG_HOME nor HOME names one,
// and the user database's home folder /x is not there)" when HOME is not set).
Result<std::filesystem::path> user_folder(UserFolder which);

// The folder as the environment (or the user database) names it, unchecked: only for a door that
// checks the folder itself before anything is read from it or sent into it, in its own words
// (the hand-over's runtime folder, a Folder opened for a use that holds its owner). The error is
// user_folder's "no … is known", a home folder that is not there included.
Result<std::filesystem::path> user_folder_as_named(UserFolder which);

// The user's runtime folder, where this account's programs keep their sockets and short-lived
// files for as long as the machine runs (Linux: $XDG_RUNTIME_DIR when absolute, no other place
// standing in for it; a Windows body answers a folder of this account alone). `runtime_folder`
// checks it as user_folder does; `runtime_folder_as_named` answers it unchecked, for a door that
// checks it itself before anything is sent into it (the hand-over, a Folder opened with its use).
Result<std::filesystem::path> runtime_folder();
Result<std::filesystem::path> runtime_folder_as_named();

// The runtime folder this account's short-lived files staged for a page (the clipboard's) go in,
// when the system keeps them there: Linux the runtime folder as named, none when none is named
// (the temporary folder's own folder then); none on Windows, whose per-user temporary folder
// (GetTempPath) is the account's own and is where such files go.
std::optional<std::filesystem::path> staging_runtime_folder();

// The runtime folder the system makes for this account, named by the account alone and not by the
// environment, so that every process of the account finds the one folder however its
// XDG_RUNTIME_DIR is spelt, or whether it is set at all: Linux "/run/user/{uid}" when there is
// such an entry (found unchecked: whoever uses it checks it), none when there is not; a test build
// has KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER stand for it. A Windows body answers
// runtime_folder_as_named's folder, the account's own already.
std::optional<std::filesystem::path> account_runtime_folder();

// While it lives, the runtime folder the environment names is `folder`, for libraries that read
// it once as they start (a toolkit and its web engine, given a folder of the run's own); then it
// is named as it was, for the program's own lookups and the programs it starts. Made and ended on
// the thread that starts those libraries. A Windows body names nothing (no such library reads
// it there).
class RuntimeFolderNamed {
 public:
  explicit RuntimeFolderNamed(const std::filesystem::path& folder);
  ~RuntimeFolderNamed();
  RuntimeFolderNamed(const RuntimeFolderNamed&) = delete;
  RuntimeFolderNamed& operator=(const RuntimeFolderNamed&) = delete;

 private:
  std::optional<std::string> was_;
};

// The key of the desktop session this process runs in, which keeps apart the instances of two
// sessions of the account: Linux: the identity of the display named ($WAYLAND_DISPLAY's socket,
// else $DISPLAY's server; desktop_display.h) as display_key makes it, the same for every
// spelling of one display; a Windows body: the session's id. None outside a desktop session.
std::optional<std::string> desktop_session_key();
// A session's name as a key that fits a file's name: its first 48 bytes, each but a letter, a
// digit, '.', '-', ':' and '_' as '_'.
std::string desktop_session_key_from(std::string_view name);

// The same check for a folder that the user's folders name (an entry of user-dirs.dirs), `words`
// naming it in the refusal ("the Downloads folder").
Status<> check_user_folder(const std::filesystem::path& path, std::string_view words);

// The same for a file the user's folders hold (user-dirs.dirs): a regular file.
Status<> check_user_file(const std::filesystem::path& path, std::string_view words);

// The account's home folder, checked as user_folder does; none when unknown or refused.
std::optional<std::string> home_folder();

// The keys are the desktop's user folders' ("DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS",
// "DOCUMENTS", "DESKTOP", "TEMPLATES", "PUBLICSHARE"); a Windows body answers each with its known
// folder (FOLDERID_Downloads, FOLDERID_Music, …; none for one Windows has not), checked the same.
// The folder an entry of user-dirs.dirs names (`key` "DOWNLOAD" for XDG_DOWNLOAD_DIR), checked
// as check_user_folder does. The file is read only from a checked configuration folder, and only
// when it is this account's or root's and no other account may write it; a refusal of either is
// the error. None when there is no such file, it names no such folder or names the home folder
// itself (the folder is turned off).
Result<std::optional<std::filesystem::path>> user_dirs_folder(std::string_view key);
// The user's Downloads folder (XDG_DOWNLOAD_DIR), as user_dirs_folder answers it.
Result<std::optional<std::filesystem::path>> downloads_folder();

// The folder the entry `key` names in the text of such a file, given the home folder.
std::optional<std::filesystem::path> user_dirs_entry_from(std::string_view user_dirs,
                                                          std::string_view key,
                                                          const std::string& home);
// The same for the Downloads folder.
std::optional<std::filesystem::path> downloads_folder_from(std::string_view user_dirs,
                                                           const std::string& home);

}  // namespace korvel::platform

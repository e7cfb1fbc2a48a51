#pragma once

// What a file system a home or a disk may lie on refuses that a local disk takes, said once for
// every body: a mode it does not keep (vfat with umask=022 shows every file 0644), a mode it will
// not set at all (fusefat's chmod is ENOSYS), what it makes shown as another account's (a disk
// mounted for that account, exFAT with uid=65534), a name it does not take (FAT, exFAT and NTFS
// take none that holds ":"), anything made at all (a read-only mount). Each refusal of the door is
// "{path}: {words}" with the words in its subject (Error::subject) and told by its kind,
// FileSystemRefusal, so that a caller that names the user's own path in front of it takes the words
// alone: they name the file system's kind and the fix, never the hidden partial or temporary the
// refusal met.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/account.h"
#include "core/result/result.h"

namespace korvel::files {

enum class FileSystemRefusal {
  mode_not_kept,             // a mode given and shown otherwise, open to other accounts
  mode_not_set,              // the mode itself refused (ENOSYS, EPERM, EOPNOTSUPP on Linux)
  shown_as_another_account,  // what this program made there shows another account as its owner
  name_not_taken,            // the name holds what the file system takes in no name
  read_only,         // the file system is mounted read-only (a squashfs home, a locked disk)
  access_unchecked,  // a FUSE mount with allow_other and without default_permissions
};

// "the file system there ({kind}) does not keep the owner-only mode 0600: it shows 0644, which
// lets other accounts read it; nothing was saved. Mount it with an option that gives its files to
// their owner alone (such as umask=077, or fmask=0177 and dmask=0077), or choose a folder on
// another file system".
std::string mode_not_kept_words(std::string_view kind, std::uint32_t asked, std::uint32_t shown);

// "the file system there ({kind}) sets no mode: giving it the owner-only mode 0600 was refused
// ({the system's words}), so it cannot be kept from other accounts; nothing was saved. Mount it
// with a driver that keeps modes, or with options that show its files as their owner's alone (such
// as fmask=0177 and dmask=0077), or choose a folder on another file system".
std::string mode_not_set_words(std::string_view kind, std::uint32_t asked,
                               std::string_view system_words);

// "the file system there ({kind}) shows what is made there as another account's (uid 65534), as a
// disk mounted for that account does, so nothing made there is this account's own; nothing was
// saved. Mount it for this account (uid 1000), or choose a folder on another file system".
std::string shown_as_another_account_words(std::string_view kind, const AccountId& shown);

// The characters of `name` that FAT, exFAT and NTFS (with Windows' rule of names, as most of
// their drivers keep it) take in no name, in words: "\":\"", "\":\" or \"?\"", "a control
// character"; none when it holds none of them (" * : < > ? \ | and the control characters).
std::optional<std::string> characters_no_disk_name_takes(std::string_view name);

// "the file system there ({kind}) takes no name that holds {characters} (as FAT, exFAT and NTFS
// take none that holds \" * : < > ? \\ | or a control character); nothing was saved. Choose a name
// without it".
std::string name_not_taken_words(std::string_view kind, std::string_view characters);

// "the file system there ({kind}) is mounted read-only; nothing was saved. Mount it read-write, or
// choose a folder on another file system".
std::string read_only_words(std::string_view kind);

// Whether `failure` is a refusal of the file system's, of one of the kinds above.
bool is_file_system_refusal(const Error& failure);

// The refusal "{shown}: {words}" of `kind`, its words in its subject.
Error file_system_refusal(FileSystemRefusal kind, std::string shown, std::string words);

// `cause`, words alone (such as a body's refusal of a mode), said after the path `shown`:
// "{shown}: {words}", a refusal of the file system's keeping its kind, any other the system's
// words of the path (PathRefusal::path_then_system_words).
Error said_at(std::string shown, const Error& cause);

// The words of a refusal of the file system's, for a caller that names its own path in front of
// them; none for any other failure.
std::optional<std::string> file_system_refusal_words(const Error& failure);

}  // namespace korvel::files

#pragma once

// Whose a file handed to the installer by path may be: its error report's file and its pairing
// code's file, which the desktop hands an installer it starts through pkexec, and a user one it
// starts through sudo. An installer run with the machine's rights must not become a way to write,
// read or remove where its caller merely points, so a handed file is taken
// - only from a file system that stores files (core/files/file_systems.h: never the kernel's
//   settings in /proc, /sys and their kind), the folder's and the file's own each asked;
// - when the run was raised to root for another account (PKEXEC_UID, SUDO_UID), only as that
//   account's own file in a folder of its own: root's file, as another account's, is not one the
//   account that raised it may point at; otherwise as this account's or root's;
// - written by nobody else: the file by its access, the folder by the door's rule of folders
//   (core/files/folder_writers.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/account.h"
#include "core/files/open_file.h"

namespace korvel::install {

// The rule of whose a handed file may be, for this run.
class HandedFileOwner {
 public:
  // The account that raised this program to root, when one did (platform/accounts.h).
  static HandedFileOwner of_this_run();
  explicit HandedFileOwner(std::optional<files::AccountId> raised_by)
      : raised_by_(std::move(raised_by)) {}

  enum class Verdict {
    passes,
    another_user,     // neither this account's nor root's
    not_the_raisers,  // the run was raised for an account, and this is not that account's
  };
  Verdict judge(const files::AccountId& owner) const;

  // The words of a `not_the_raisers` verdict: "the {kind} {path} belongs to uid 0, not to uid
  // 65534, the account that ran this program as root, and only that account's own file in a
  // folder of its own is taken".
  std::string not_the_raisers_words(std::string_view kind, const std::filesystem::path& what,
                                    const files::AccountId& owner) const;

  // Whether a handed file of `owner` is this run's to remove once it was used: the raiser's file
  // when one raised it, else this account's own (root's file, read by another account, is not).
  bool may_remove(const files::AccountId& owner) const;

 private:
  std::optional<files::AccountId> raised_by_;
};

}  // namespace korvel::install

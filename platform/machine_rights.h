#pragma once

// Whether this process may change the machine: install or repair the machine-wide node, its
// service and the folders of every account. Asked of the system as rights, the way the system
// itself grants them, never read off the account the process runs as:
// - Linux: its effective user is root (0) in the machine's own user namespace, as sudo and pkexec
//   leave it. The root of another user namespace (`unshare -r`, a rootless container) holds its
//   rights over that namespace alone: the machine's folders and services are not its own. The
//   machine's namespace is told by its user map (/proc/self/uid_map), which maps every user to
//   itself there ("0 0 4294967295") and no other namespace's does; a map that cannot be read
//   grants nothing.
// - Windows: its token is elevated and holds BUILTIN\Administrators for use (not for deny only),
//   as an Administrator terminal's does; the local system account's token is both. An
//   administrator's filtered token (a terminal opened without "Run as administrator") has the
//   group for deny only and is refused. A thread that impersonates is asked of by its own token.
//
// Whose a file may be (core/files/account.h, the owner rules) is another question: an owner of
// the machine's folders is trusted by what it is, whatever rights the reading process holds.

#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::platform {

struct MachineRights {
  bool granted = false;
  // Where they are not granted for a cause beyond their plain lack (the root of a user namespace
  // that is not the machine's), that cause in words; empty otherwise.
  std::string not_granted_because;
};

MachineRights machine_rights();
bool may_change_machine();

// The refusal of a change of the machine that `rights` do not allow: `words`, the system's own
// words of the missing rights (system_words.h), with the cause after them where one is known.
Error machine_rights_refusal(std::string_view words, const MachineRights& rights);

}  // namespace korvel::platform

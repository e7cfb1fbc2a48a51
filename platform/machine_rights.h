#pragma once

// Whether this process may change the machine: install or repair the machine-wide node, its
// service and the folders of every account. Asked of the system as rights, the way the system
// itself grants them, never read off the account the process runs as:
// - Linux: its effective user is root (0), as sudo and pkexec leave it.
// - Windows: its token is elevated and holds BUILTIN\Administrators for use (not for deny only),
//   as an Administrator terminal's does; the local system account's token is both. An
//   administrator's filtered token (a terminal opened without "Run as administrator") has the
//   group for deny only and is refused. A thread that impersonates is asked of by its own token.
//
// Whose a file may be (core/files/account.h, the owner rules) is another question: an owner of
// the machine's folders is trusted by what it is, whatever rights the reading process holds.

namespace korvel::platform {

bool may_change_machine();

}  // namespace korvel::platform

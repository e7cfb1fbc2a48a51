#pragma once

// The checks the Linux bodies make on a connected Unix socket (the hand-over and the session
// bus): a Windows body's channel is a named pipe and checks its other end in its own way.

#include <filesystem>

#include "core/files/account.h"
#include "core/files/socket_handle.h"
#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// The account of the process at the other end of a connected Unix socket, as the kernel recorded
// it when the connection was made (SO_PEERCRED): it cannot be forged by that process.
Result<files::AccountId> unix_peer_account(files::NativeSocket connected_socket);

// The runtime folder that holds the hand-over's socket: a folder of this account that no other
// account may enter (the folder itself, not a link to one). The error names the owner or the mode.
Status<> check_own_closed_folder(const std::filesystem::path& runtime_folder);

// The starting side, after connecting and before sending anything: the instance listening at the
// other end of `connected_socket` runs as this account, and `runtime_folder`, which holds its
// socket, is a folder of this account that no other account may enter (the folder itself, not a
// link to one: owner this account, no access for its group or others). The error says which of
// these fails, naming the account or the mode.
Status<> check_hand_over_to(files::NativeSocket connected_socket,
                            const std::filesystem::path& runtime_folder);

}  // namespace korvel::platform::local_boundary

#pragma once

// A listener of this program on the loopback interface serves only programs of this account: any
// account of the machine can connect to a loopback port (the ports are listed for everyone), so
// each accepted connection is checked before a byte of it is read or answered.

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// The program at the other end of `accepted_socket`, a TCP connection accepted on a loopback
// listener, runs as this account: the kernel's socket tables name the owner of the other end
// (socket_owner.h). The error names that account, or says that it cannot be told (the other end
// is gone, or is not on this machine); the caller refuses the connection either way.
Status<> check_loopback_peer(int accepted_socket);

}  // namespace korvel::platform::local_boundary

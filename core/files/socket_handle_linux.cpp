/*
 * Closes a held descriptor; release() empties the holder first, so a second close does nothing.
 */
#include <unistd.h>

#include "core/files/socket_handle_linux.h"

namespace korvel::files {

void UniqueSocket::close() {
  if (socket_.valid()) (void)::close(fd_of(release()));
}

}  // namespace korvel::files

#include "platform/socket_open.h"

#include <sys/socket.h>

namespace korvel::platform {

files::UniqueFd open_socket_for_library(int family, int type, int protocol) {
  return files::UniqueFd(::socket(family, type | SOCK_CLOEXEC, protocol));
}

}  // namespace korvel::platform

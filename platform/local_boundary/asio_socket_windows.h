#pragma once

// A socket of this program's handed to Asio, for the bodies of the doors alone: the Asio socket
// or acceptor owns it from then on, and one that Asio refuses is closed here.

#include <boost/system/error_code.hpp>

#include "core/files/socket_handle_windows.h"

namespace korvel::platform::local_boundary {

// Hands `socket` to the closed Asio socket or acceptor `into`, for `protocol`; the error is
// Asio's, and `socket` is then closed.
template <class AsioSocket>
boost::system::error_code hand_to_asio(files::UniqueSocket socket, AsioSocket& into,
                                       const typename AsioSocket::protocol_type& protocol) {
  boost::system::error_code refused;
  into.assign(protocol, files::win_socket_of(socket), refused);
  if (!refused) (void)socket.release();
  return refused;
}

}  // namespace korvel::platform::local_boundary

#pragma once

// A tunnel stream behind the WebSocket interface the connection code uses: pings are answered
// by the pump and reported to the observer, a close frame ends the stream as a WebSocket's
// does, and dropping it drops the stream (the writer then closes the tunnel's stream).

#include <memory>

#include "net/websocket.h"
#include "tunnel/pump.h"

namespace korvel::tunnel {

// `keep` lives as long as the channel: whatever the stream's connection needs kept open.
std::shared_ptr<net::MessageChannel> tunnel_message_channel(std::unique_ptr<TunnelStream> stream,
                                                            std::shared_ptr<void> keep);

}  // namespace korvel::tunnel

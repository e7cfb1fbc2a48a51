#pragma once

// `korvel identity list | forget ADDRESS`: local commands over "known_nodes.toml", the node
// identities this program verified. ADDRESS is "host:port" as the program dialed it, IPv6 in
// brackets. `identity show` asks the connected node (client/commands/credentials/identity_show.h).

#include "client/commands/gen/handlers_credentials.h"

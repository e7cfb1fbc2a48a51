#pragma once

// `korvel identity show`: the identity of the node this command reached, as the node reports it
// in its cluster configuration, with its short fingerprint and node id. The handler itself is
// declared with the other credentials commands (client/commands/gen/handlers_credentials.h).

#include <string>
#include <string_view>

#include "client/commands/gen/handlers_credentials.h"
#include "core/result/result.h"

namespace korvel::commands {

// The three lines "Identity:    ", "Fingerprint: ", "Node id:     ", or the error for an identity
// that does not read as one (the identity text is shown exactly as the node sent it).
Result<std::string> identity_show_text(std::string_view identity, std::string_view node_id);

}  // namespace korvel::commands

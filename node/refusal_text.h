#pragma once

// A node's refusal (the message of its `error`) as the desktop hands it on to its front end and
// its log: the node's words, cut to a bound, since a message may be as long as the connection lets
// it be. The command line shows a refusal on one line instead (`node_error`, node/reply_wait.h).

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::node {

// How much of a refusal the desktop keeps.
inline constexpr std::size_t kRefusalTextBytes = 16 * 1024;

std::string refusal_text(std::string_view message);

}  // namespace korvel::node

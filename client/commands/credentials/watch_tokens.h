#pragma once

// Watch tokens from the command line: the scope words and lifetime of a new token, and the
// listing of a node's tokens.

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "protocol/cluster.h"

namespace korvel::commands {

// Blank words skipped; "read", "act", "message" and "terminal" (trimmed, exact case); the first
// other word fails.
Result<std::vector<proto::WatchScope>> collect_watch_scopes(const std::vector<std::string>& words);

// The `create_watch_token` request of a label, scope words and a lifetime ("never", or a number
// with d, h or m) counted from `now`.
Result<proto::client_message::CreateWatchToken> build_create_watch_token_request(
    const std::string& label, const std::vector<std::string>& scope_words,
    std::string_view lifetime, std::chrono::system_clock::time_point now);

// One line a token, "No watch tokens." for none.
void print_watch_tokens(const std::vector<proto::WatchTokenInfo>& tokens,
                        std::chrono::system_clock::time_point now, std::ostream& out);

}  // namespace korvel::commands

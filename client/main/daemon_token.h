#pragma once

// The token a connected command authenticates with, and what it prints when there is none.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::entry {

// The "token" key of a node's config.toml; none when the file is missing, unreadable, not TOML
// or has no text token.
std::optional<std::string> node_config_token(const std::filesystem::path& config_toml);

// The token of the node on this machine: its access file for this account, else the readable
// config.toml of a node run under this account.
std::optional<std::string> local_daemon_token();

// The given token (option or KORVEL_TOKEN), else the profile's, else the local node's.
std::optional<std::string> choose_command_token(const std::optional<std::string>& given,
                                                const std::optional<std::string>& profile_token);

// The three lines printed to standard error when no token is found; `what` names the command
// ("this command"). The program then ends with status 1 without an "Error: " report.
void print_token_required(std::string_view what, std::ostream& err);

}  // namespace korvel::entry

#pragma once

// What the application reads of the node folder it keeps ("local-node" in its local data
// folder): the configuration's top-level keys, whether the node is set up, whether it runs on
// its own, and whether its program files are older than this application.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

std::filesystem::path local_node_config(const std::filesystem::path& dir);
std::filesystem::path local_node_program(const std::filesystem::path& dir);

// The value written for `key` before the first table header, trimmed and otherwise as written.
std::optional<std::string> find_toml_top_level_value(std::string_view text, std::string_view key);

// The configuration's top-level "port" when it reads as an unsigned 16-bit decimal number.
std::optional<std::uint16_t> read_local_node_port(const std::filesystem::path& dir);

bool local_node_is_set_up(const std::filesystem::path& dir);
// Yes unless the configuration says managed_by_app = true. One that is there but cannot be read
// counts as the node's own too: the application never takes charge of a node it cannot tell
// is its own.
bool local_node_runs_on_its_own(const std::filesystem::path& dir);
// "reading {config}: {cause}" when the configuration is there but cannot be read.
std::optional<std::string> local_node_config_fault(const std::filesystem::path& dir);
// The program files were written by another version, or the program is missing.
bool local_node_needs_refresh(const std::filesystem::path& dir);

}  // namespace korvel::app

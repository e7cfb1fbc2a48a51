#pragma once

// Who runs the local node: the one record of it, the top-level `managed_by_app` of the node's
// settings (DIR/config/config.toml), written only under the settings' turn and read afresh by
// every program and every session before it reports or acts. Nothing keeps a copy past the turn
// it was read in.

#include <filesystem>
#include <string_view>

#include "core/result/result.h"

namespace korvel::node_life {

enum class NodeRunner {
  nobody,   // no settings: the node is not set up
  desktop,  // `managed_by_app = true`: the desktop runs it as its child while it is open
  service,  // anything else: the node runs on its own, as the account's service
};

// "nobody", "desktop", "service".
std::string_view runner_text(NodeRunner runner);

// The record's field in the settings.
inline constexpr std::string_view kRunnerField = "managed_by_app";

std::filesystem::path node_settings_path(const std::filesystem::path& dir);
std::filesystem::path node_program_path(const std::filesystem::path& dir);

// The record in a settings text: the boolean true at the top level is the desktop's, any other
// value or none the service's. Error: "the local node config is not valid TOML: {cause}".
Result<NodeRunner> runner_in_text(std::string_view settings);

// The record as the settings hold it now: nobody without them. A file that cannot be read as the
// node's settings store (another account's, in a folder others may write, not text within its
// bound) is an error, never taken for one runner or the other: "reading {path}: {cause}".
Result<NodeRunner> read_node_runner(const std::filesystem::path& dir);

}  // namespace korvel::node_life

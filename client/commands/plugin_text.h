#pragma once

// The texts of `korvel plugin`: where a plugin comes from, what its manifest makes the node run
// (shown before the user approves an install or an update), and the tables of plugins.

#include <optional>
#include <string>
#include <vector>

#include "protocol/plugin_records.h"

namespace korvel::commands {

inline constexpr std::string_view kNativeCodeWarning =
    "Plugins are native code. They run with the full permissions of their run-as account on "
    "every node they are installed on.";

// "path (local)", "url @ first 12 of the commit", or the URL alone.
std::string plugin_source_summary(const proto::PluginSource& source,
                                  const std::optional<std::string>& commit);

// "Plugin id version - name", its source, and one line for each view, hook, MCP server and
// command with what it runs; every line ends in a line feed. The manifest's texts are made safe
// for a terminal.
std::string describe_plugin_manifest(const proto::PluginManifest& manifest,
                                     const std::string& source_summary);

// The header and one line per plugin, or "No plugins.".
std::string plugin_list_text(const std::vector<proto::PluginRecord>& plugins);

// "Node {id}" and one line per plugin, or "No plugins on this node.".
std::string plugin_status_text(const std::string& node_id,
                               const std::vector<proto::PluginNodeStatus>& items);

// The run-as table of `--run-as`: every node ("*") to the account, or empty.
codec::StringMap<std::string> wildcard_run_as(const std::optional<std::string>& account);

}  // namespace korvel::commands

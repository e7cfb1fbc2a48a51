#pragma once

// The rules of a workspace's saved layouts and of its records, none of which talks to a node:
// which layouts are sound, in which waves their slots start, where a slot's folder is, and how a
// workspace is found by id or name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "protocol/projects.h"
#include "protocol/workspace_layouts.h"

namespace korvel::workspaces {

inline constexpr std::size_t kMaxLayoutSlots = 16;

// The slots of the tree's leaves, depth first, children in order.
std::vector<const proto::LayoutSlot*> collect_layout_slots(const proto::LayoutNode& tree);

// The first rule the layout breaks, as its message.
Status<> validate_workspace_layout(const proto::WorkspaceLayout& layout);

// The slot ids in start waves: each wave holds the slots whose every `after` entry started in an
// earlier wave, in leaf order.
Result<std::vector<std::vector<json::Uuid>>> compute_slot_start_waves(
    const proto::WorkspaceLayout& layout);

// The layout named by `default_layout`, else the only one; none otherwise.
const proto::WorkspaceLayout* pick_default_layout(const proto::ProjectWorkspace& workspace);

// The layout whose id or name (ASCII case ignored) is `key` trimmed, or the default one.
Result<const proto::WorkspaceLayout*> select_layout(const proto::Project& workspace,
                                                    const std::optional<std::string>& key);

// The slot's folder: `cwd` below the workspace's folder, with the folder's own separator.
std::string join_slot_folder(std::string_view folder, const std::optional<std::string>& cwd);

// "ssh-connection:<id>", the tag a session of a saved SSH connection carries.
std::string ssh_connection_slot_key(const json::Uuid& connection);

// The one project whose id or name (ASCII case ignored) is `key`.
Result<const proto::Project*> resolve_workspace_by_id_or_name(
    const std::vector<proto::Project>& projects, std::string_view key);

// The run-as table of a `--run-as` value: every node to the trimmed name, or empty.
codec::StringMap<std::string> run_as_users_from_option(const std::optional<std::string>& name);

// "user" for every node, "user (on node)" for one, sorted.
std::vector<std::string> run_as_lines(const codec::StringMap<std::string>& users);

std::string_view trim_blank(std::string_view text);

// "Port { port: 3000 }" or "Http { url: \"...\" }".
std::string readiness_text(const proto::Readiness& readiness);

std::string_view slot_kind_word(proto::SlotKind kind);

}  // namespace korvel::workspaces

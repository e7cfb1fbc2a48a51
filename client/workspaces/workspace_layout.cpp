/*
 * Checks saved workspace layouts, orders their slots for starting, and finds or describes what a
 * command refers to. validate_workspace_layout goes from the tree's shape to each slot and then to
 * the `after` graph, stopping at the first error; collect_layout_slots flattens the tree for it
 * and for compute_slot_start_waves. The lookups and the flattening return pointers into the
 * caller's data, which must outlive them and stay unmodified. Required names and commands are
 * tested through trim_blank, so a value of blanks counts as missing.
 */
#include "client/workspaces/workspace_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/result/result_try.h"
#include "core/text_case.h"
#include "protocol/json/uuid.h"

namespace korvel::workspaces {

namespace {

// ASCII white space only: a no-break space counts as text.
constexpr std::string_view kBlank = " \t\n\v\f\r";

bool blank(const std::optional<std::string>& text) {
  return !text || trim_blank(*text).empty();
}

// Depth first, children in stored order; the order of slots within a start wave and which slot's
// error is reported first follow from it.
void collect(const proto::LayoutNode& node, std::vector<const proto::LayoutSlot*>& slots) {
  if (const auto* leaf = std::get_if<proto::LayoutNode::Leaf>(&node.value)) {
    slots.push_back(&leaf->slot);
    return;
  }
  for (const auto& child : std::get<proto::LayoutNode::Split>(node.value).children) {
    collect(*child, slots);
  }
}

Status<> check_layout_tree(const proto::LayoutNode& node) {
  const auto* split = std::get_if<proto::LayoutNode::Split>(&node.value);
  if (!split) return Unit{};
  if (split->children.size() != 2) {
    return Error{
        fmt::format("a split has {} children, it needs exactly 2", split->children.size())};
  }
  // Written as a negation so that NaN, for which both comparisons are false, is refused along with
  // 0 and 1.
  if (!(split->ratio > 0.0f && split->ratio < 1.0f)) {
    return Error{fmt::format("split ratio {} is not between 0 and 1", split->ratio)};
  }
  for (const auto& child : split->children) {
    KORVEL_TRY(check_layout_tree(*child));
  }
  return Unit{};
}

// Judges the text alone, by Windows and POSIX forms at once on either platform: "src/app" passes,
// "/srv" and "C:work" do not. An empty folder passes, and join_slot_folder reads it as the
// workspace folder itself.
bool folder_is_relative(std::string_view cwd) {
  if (cwd.empty()) return true;
  if (cwd.front() == '/' || cwd.front() == '\\') return false;
  return !(cwd.size() > 1 && cwd[1] == ':');
}

// `ids` must hold the ids of the whole layout, not just of the slots checked so far, since `after`
// may name a slot further on in the tree.
Status<> check_slot(const proto::LayoutSlot& slot, const std::set<json::Uuid>& ids) {
  if (trim_blank(slot.name).empty()) {
    return Error{fmt::format("slot {} has no name", json::to_string(slot.id))};
  }
  const std::string setup_message =
      fmt::format("slot `{}` has a setup step but no shell or command to run after it", slot.name);
  switch (slot.kind) {
    case proto::SlotKind::Shell:
      // A shell slot may go without a command unless it has a setup step; a command slot needs one
      // either way, and agent and SSH slots take no setup at all.
      if (slot.setup && blank(slot.command)) return Error{setup_message};
      break;
    case proto::SlotKind::Command:
      if (blank(slot.command))
        return Error{fmt::format("command slot `{}` has no command", slot.name)};
      break;
    case proto::SlotKind::Agent:
      if (!slot.agent)
        return Error{fmt::format("agent slot `{}` has no agent settings", slot.name)};
      if (slot.setup) return Error{setup_message};
      break;
    case proto::SlotKind::Ssh:
      if (!slot.ssh_connection_id) {
        return Error{fmt::format("SSH slot `{}` has no connection", slot.name)};
      }
      if (slot.setup) return Error{setup_message};
      break;
  }
  if (slot.cwd && !folder_is_relative(*slot.cwd)) {
    return Error{
        fmt::format("slot `{}` folder must be relative to the workspace folder", slot.name)};
  }
  if (const auto* restart = std::get_if<proto::RestartPolicy::OnFailure>(&slot.restart.value)) {
    if (slot.kind == proto::SlotKind::Agent || slot.kind == proto::SlotKind::Ssh) {
      return Error{
          fmt::format("slot `{}`: only shell and command slots restart on failure", slot.name)};
    }
    if (restart->max_restarts == 0 || restart->window_secs == 0) {
      return Error{fmt::format(
          "slot `{}`: restart needs at least one restart in a window of at least one second",
          slot.name)};
    }
  }
  if (slot.wait_for) {
    if (const auto* http = std::get_if<proto::Readiness::Http>(&slot.wait_for->value)) {
      if (!http->url.starts_with("http://") && !http->url.starts_with("https://")) {
        return Error{fmt::format("slot `{}`: wait_for url must be http(s)", slot.name)};
      }
    }
  }
  for (const auto& after : slot.after) {
    // Without this the wait would surface later as an `after` cycle, in an error that names only
    // the layout.
    if (after == slot.id) return Error{fmt::format("slot `{}` waits for itself", slot.name)};
    if (!ids.contains(after)) {
      return Error{fmt::format("slot `{}` waits for {}, which is not in this layout", slot.name,
                               json::to_string(after))};
    }
  }
  return Unit{};
}

}  // namespace

// The result is a view into `text`, valid only as long as the text is. For "  ab " the first kept
// character is at 2 and the last at 3, giving length 3 - 2 + 1 = 2. All-blank text must return
// early, as substr throws when started at npos.
std::string_view trim_blank(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::vector<const proto::LayoutSlot*> collect_layout_slots(const proto::LayoutNode& tree) {
  std::vector<const proto::LayoutSlot*> slots;
  collect(tree, slots);
  return slots;
}

Status<> validate_workspace_layout(const proto::WorkspaceLayout& layout) {
  if (trim_blank(layout.name).empty()) return Error{"layout name is empty"};
  KORVEL_TRY(check_layout_tree(layout.tree));
  const auto slots = collect_layout_slots(layout.tree);
  if (slots.size() > kMaxLayoutSlots) {
    return Error{fmt::format("layout `{}` has {} slots, at most {} are allowed", layout.name,
                             slots.size(), kMaxLayoutSlots)};
  }
  std::set<json::Uuid> ids;
  for (const auto* slot : slots) {
    if (!ids.insert(slot->id).second) {
      return Error{fmt::format("slot id {} appears twice", json::to_string(slot->id))};
    }
  }
  for (const auto* slot : slots) {
    KORVEL_TRY(check_slot(*slot, ids));
  }
  // Only the error matters here: unknown ids and self-waits are already ruled out, so what is left
  // to find is a longer cycle.
  KORVEL_TRY(compute_slot_start_waves(layout));
  return Unit{};
}

// Each round gathers the slots whose `after` ids were all placed in earlier rounds. With B and C
// after A, and D after both, the waves are {A}, {B, C}, {D}. A layout without slots gives no
// waves.
Result<std::vector<std::vector<json::Uuid>>> compute_slot_start_waves(
    const proto::WorkspaceLayout& layout) {
  const auto slots = collect_layout_slots(layout.tree);
  std::set<json::Uuid> ids;
  for (const auto* slot : slots) ids.insert(slot->id);
  // An unknown id would never be placed, and the slot waiting for it would be misreported as part
  // of a cycle.
  for (const auto* slot : slots) {
    for (const auto& after : slot->after) {
      if (!ids.contains(after)) {
        return Error{fmt::format("slot `{}` waits for {}, which is not in this layout", slot->name,
                                 json::to_string(after))};
      }
    }
  }
  std::set<json::Uuid> placed;
  std::vector<std::vector<json::Uuid>> waves;
  // Counted by slot, not by id: a duplicated id would otherwise never fill the count.
  std::size_t placed_slots = 0;
  while (placed_slots < slots.size()) {
    std::vector<json::Uuid> wave;
    std::size_t wave_slots = 0;
    for (const auto* slot : slots) {
      if (placed.contains(slot->id)) continue;
      const bool ready = std::all_of(slot->after.begin(), slot->after.end(),
                                     [&](const json::Uuid& id) { return placed.contains(id); });
      if (ready) {
        wave.push_back(slot->id);
        ++wave_slots;
      }
    }
    // No remaining slot is ready and another round would find the same, so the loop has to be left
    // here.
    if (wave.empty()) return Error{fmt::format("layout `{}` has an `after` cycle", layout.name)};
    // Placed only after the scan, so a slot never shares a wave with one it waits for.
    placed.insert(wave.begin(), wave.end());
    placed_slots += wave_slots;
    waves.push_back(std::move(wave));
  }
  return waves;
}

const proto::WorkspaceLayout* pick_default_layout(const proto::ProjectWorkspace& workspace) {
  if (workspace.default_layout) {
    for (const auto& layout : workspace.layouts) {
      if (layout.id == *workspace.default_layout) return &layout;
    }
    // A default that matches no saved layout gives none, even when a single layout exists: the
    // fallback below is for workspaces without a default.
    return nullptr;
  }
  return workspace.layouts.size() == 1 ? &workspace.layouts.front() : nullptr;
}

Result<const proto::WorkspaceLayout*> select_layout(const proto::Project& workspace,
                                                    const std::optional<std::string>& key) {
  const auto& layouts = workspace.workspace.layouts;
  if (layouts.empty()) {
    return Error{fmt::format("workspace `{}` has no saved layouts", workspace.name)};
  }
  if (key) {
    const std::string_view wanted = trim_blank(*key);
    for (const auto& layout : layouts) {
      // One pass tests id and name together, so the first layout in saved order that matches
      // either way wins.
      if (json::to_string(layout.id) == wanted || equal_ignoring_ascii_case(layout.name, wanted)) {
        return &layout;
      }
    }
    return Error{fmt::format("workspace `{}` has no layout `{}`", workspace.name, *key)};
  }
  if (const auto* layout = pick_default_layout(workspace.workspace)) return layout;
  std::vector<std::string_view> names;
  for (const auto& layout : layouts) names.push_back(layout.name);
  return Error{fmt::format("workspace `{}` has no default layout, pass one of: {}", workspace.name,
                           fmt::join(names, ", "))};
}

std::string join_slot_folder(std::string_view folder, const std::optional<std::string>& cwd) {
  const std::string_view sub = cwd ? trim_blank(*cwd) : std::string_view{};
  if (sub.empty() || sub == ".") return std::string(folder);
  // Backslashes are used only for a folder that has them and no slash: "C:\work\" with "src/app"
  // gives "C:\work\src\app", while "C:/work" keeps slashes.
  const bool backslash =
      folder.find('\\') != std::string_view::npos && folder.find('/') == std::string_view::npos;
  const char separator = backslash ? '\\' : '/';
  std::string rest(sub);
  std::replace(rest.begin(), rest.end(), backslash ? '/' : '\\', separator);
  // Leading separators go here and the folder's trailing ones below, so exactly one stands at the
  // joint. The folder "/" shrinks to nothing and gets its slash back from the separator: with
  // "src" it gives "/src".
  rest.erase(0, rest.find_first_not_of("/\\") == std::string::npos ? rest.size()
                                                                   : rest.find_first_not_of("/\\"));
  const auto end = folder.find_last_not_of("/\\");
  const std::string_view base =
      end == std::string_view::npos ? std::string_view{} : folder.substr(0, end + 1);
  return std::string(base) + separator + rest;
}

std::string ssh_connection_slot_key(const json::Uuid& connection) {
  return "ssh-connection:" + json::to_string(connection);
}

Result<const proto::Project*> resolve_workspace_by_id_or_name(
    const std::vector<proto::Project>& projects, std::string_view key) {
  const std::string_view wanted = trim_blank(key);
  // Ids are tried across all projects first, so a workspace whose name looks like another's id
  // cannot take its place.
  for (const auto& project : projects) {
    if (json::to_string(project.id) == wanted) return &project;
  }
  std::vector<const proto::Project*> named;
  for (const auto& project : projects) {
    if (equal_ignoring_ascii_case(project.name, wanted)) named.push_back(&project);
  }
  if (named.size() == 1) return named.front();
  if (named.empty()) return Error{fmt::format("no workspace named `{}`", wanted)};
  std::vector<std::string> entries;
  for (const auto* project : named) {
    entries.push_back(fmt::format("{} (node {}, folder {})", json::to_string(project->id),
                                  project->node_id ? json::to_string(*project->node_id) : "any",
                                  project->working_dir));
  }
  return Error{fmt::format("{} workspaces are named `{}`, pass one of their ids: {}", named.size(),
                           wanted, fmt::join(entries, ", "))};
}

codec::StringMap<std::string> run_as_users_from_option(const std::optional<std::string>& name) {
  codec::StringMap<std::string> users;
  // The name goes in under "*", the key that run_as_lines prints without a node; none or blank
  // gives an empty map.
  if (name && !trim_blank(*name).empty()) users.emplace("*", std::string(trim_blank(*name)));
  return users;
}

std::vector<std::string> run_as_lines(const codec::StringMap<std::string>& users) {
  std::vector<std::string> lines;
  for (const auto& [node, user] : users) {
    lines.push_back(node == "*" ? user : fmt::format("{} (on {})", user, node));
  }
  // Sorted so that the lines do not depend on the map's own order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string readiness_text(const proto::Readiness& readiness) {
  if (const auto* port = std::get_if<proto::Readiness::Port>(&readiness.value)) {
    // Doubled braces are fmt's escape for literal ones: port 8080 reads `Port { port: 8080 }`.
    return fmt::format("Port {{ port: {} }}", port->port);
  }
  std::string quoted = "\"";
  for (const char c : std::get<proto::Readiness::Http>(readiness.value).url) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return fmt::format("Http {{ url: {} }}", quoted);
}

std::string_view slot_kind_word(proto::SlotKind kind) {
  switch (kind) {
    case proto::SlotKind::Shell:
      return "shell";
    case proto::SlotKind::Command:
      return "command";
    case proto::SlotKind::Agent:
      return "agent";
    case proto::SlotKind::Ssh:
      return "ssh";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "shell";
}

}  // namespace korvel::workspaces

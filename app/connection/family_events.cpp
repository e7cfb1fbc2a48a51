/*
 * Turns a node message into its front-end event by way of a constant table keyed by wire tag: the
 * row gives the event's name and the shape of its payload. Most payloads are derived from the
 * message's wire form instead of being written out per message, and the keys which that form
 * leaves out are then filled in from the row. The opening of an agent's terminal has no row; it
 * takes its own path, which also adds to the cached session list under that list's lock and emits
 * two events. A tag without a row yields false and no event.
 */
#include "app/connection/family_events.h"

#include <array>
#include <span>
#include <string_view>

#include "app/api/event_sink.h"
#include "app/connection/event_loop.h"
#include "app/log/app_log.h"
#include "app/state/app_state.h"
#include "protocol/agent_conversation.h"
#include "protocol/codec/write.h"
#include "protocol/project_files.h"
#include "protocol/sessions.h"

namespace korvel::app::conn {
namespace {

using codec::to_json_value;

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";

// What a payload key holds when the message's own form left it out.
enum class Absent { null, no, empty_list };
// One key a payload must hold even when the node's message lacked it, so that front-end code can
// read the key without first testing for it.
struct Fill {
  std::string_view key;
  Absent value;
};

// How a message becomes its payload.
enum class Shape {
  fields,         // one key per field of the message
  binary,         // the same, with the bytes under "data_base64" instead of "data"
  changed_files,  // the batch's paths and flag beside project_id
  whole_message,  // the message in its wire form, "type" first
  // The message's fields but for "active_clients", which is dropped from the payload.
  without_active_clients,
};

// One row of the table below. A row of two strings gets the defaults, a payload of plain fields
// with nothing filled in.
struct Arm {
  std::string_view tag;
  std::string_view event;
  Shape shape = Shape::fields;
  // Read only where field_object builds the payload; on a whole_message or changed_files row fills
  // would have no effect. The span doesn't own its entries, so it must point at arrays that live
  // as long as the table, as the constants below do.
  std::span<const Fill> fills = {};
};

// Each list names the keys its rows' messages may leave out. A list may serve several rows, so a
// key added for one message appears in the payloads of the others too.
constexpr Fill kErrorNull[] = {{"error", Absent::null}};
constexpr Fill kCursorNull[] = {{"cursor", Absent::null}};
// With this an "agent_delta" written without "reset" reaches the front end with "reset": false,
// while one that carries true keeps it.
constexpr Fill kResetNo[] = {{"reset", Absent::no}};
constexpr Fill kIdleFills[] = {{"agent_id", Absent::null}, {"title", Absent::null}};
constexpr Fill kReplyResultFills[] = {{"error", Absent::null}, {"session_id", Absent::null}};
constexpr Fill kListingFills[] = {{"parent", Absent::null}, {"truncated", Absent::no}};
constexpr Fill kTruncatedNo[] = {{"truncated", Absent::no}};
// Shared by four git rows: the diff, the error, and the result and error of an action. The status
// has its own list, which also holds "repo".
constexpr Fill kRepoNull[] = {{"repo", Absent::null}};
// The fills differ by key: a status that names neither upstream nor ignored files gets "upstream":
// null but "ignored": [], so the latter can be iterated as it is.
constexpr Fill kStatusFills[] = {{"branch", Absent::null},
                                 {"ignored", Absent::empty_list},
                                 {"repo", Absent::null},
                                 {"upstream", Absent::null}};

// By wire tag; the event is "korvel:" and the tag in kebab case unless the row says otherwise.
constexpr Arm kArms[] = {
    // Agents.
    {"agent_list", "korvel:agent-list"},
    {"agent_created", "korvel:agent-created"},
    {"agent_updated", "korvel:agent-updated"},
    {"agent_deleted", "korvel:agent-deleted"},
    {"agent_workspace_saved", "korvel:agent-workspace-saved"},
    {"agent_workspace_list", "korvel:agent-workspace-list"},
    {"agent_workspace_instructions", "korvel:agent-workspace-instructions"},
    {"agent_attachment_statuses", "korvel:agent-attachment-statuses"},
    {"resumable_conversations", "korvel:resumable-conversations"},
    {"agent_start_conversations", "korvel:agent-start-conversations", Shape::fields, kErrorNull},
    {"agent_account", "korvel:agent-account"},
    {"mcp_server_list", "korvel:mcp-server-list"},
    {"agent_history", "korvel:agent-history", Shape::fields, kCursorNull},
    {"agent_delta", "korvel:agent-delta", Shape::fields, kResetNo},
    {"agent_shell_started", "korvel:agent-shell", Shape::whole_message},
    {"agent_shell_output", "korvel:agent-shell", Shape::whole_message},
    {"agent_shell_prompt", "korvel:agent-shell", Shape::whole_message},
    {"agent_shell_exited", "korvel:agent-shell", Shape::whole_message},
    {"agent_auth_required", "korvel:agent-auth-required"},
    {"agent_login_prompt", "korvel:agent-login-prompt"},
    {"agent_login_completed", "korvel:agent-login-completed"},
    {"agent_idle", "korvel:agent-idle", Shape::fields, kIdleFills},
    // Projects, tasks, notifications and reports.
    {"project_created", "korvel:project-created"},
    {"project_list", "korvel:project-list"},
    {"project_updated", "korvel:project-updated"},
    {"project_deleted", "korvel:project-deleted"},
    {"project_import_candidates", "korvel:project-import-candidates"},
    {"projects_imported", "korvel:projects-imported"},
    {"project_import_error", "korvel:project-import-error"},
    {"project_cloned", "korvel:project-cloned"},
    {"project_clone_error", "korvel:project-clone-error"},
    {"workspace_project_created", "korvel:workspace-project-created"},
    {"workspace_project_error", "korvel:workspace-project-error"},
    {"os_user_list", "korvel:os-user-list"},
    {"task_created", "korvel:task-created"},
    {"task_list", "korvel:task-list"},
    {"notifications", "korvel:notifications", Shape::without_active_clients},
    {"task_updated", "korvel:task-updated"},
    {"task_deleted", "korvel:task-deleted"},
    {"task_run_list", "korvel:task-run-list"},
    {"report_posted", "korvel:report-upserted"},
    {"report_upserted", "korvel:report-upserted"},
    {"report_reply_result", "korvel:report-reply-result", Shape::fields, kReplyResultFills},
    {"report_deleted", "korvel:report-deleted"},
    {"reports_read", "korvel:reports-read"},
    {"report_tags", "korvel:report-tags"},
    {"report_list", "korvel:report-list"},
    {"task_moved", "korvel:task-moved"},
    {"task_move_failed", "korvel:task-move-failed"},
    {"task_move_aborted", "korvel:task-move-aborted"},
    {"task_run_updated", "korvel:task-run-updated"},
    // Project files and the node's file system.
    {"project_file_list", "korvel:project-file-list"},
    {"project_file_content", "korvel:project-file-content"},
    {"project_file_binary", "korvel:project-file-binary", Shape::binary},
    {"project_file_error", "korvel:project-file-error"},
    {"project_file_saved", "korvel:project-file-saved"},
    {"project_file_write_conflict", "korvel:project-file-write-conflict"},
    {"project_fs_action_result", "korvel:project-fs-action-result"},
    {"project_fs_action_error", "korvel:project-fs-action-error"},
    {"project_files_changed", "korvel:project-files-changed", Shape::changed_files},
    {"fs_list_result", "korvel:fs-list", Shape::fields, kListingFills},
    {"fs_tree_result", "korvel:fs-tree", Shape::fields, kTruncatedNo},
    {"fs_search_result", "korvel:fs-search-result"},
    {"fs_text_content", "korvel:fs-text"},
    {"fs_binary_content", "korvel:fs-binary", Shape::binary},
    {"fs_error", "korvel:fs-error"},
    {"fs_saved", "korvel:fs-saved"},
    {"fs_write_conflict", "korvel:fs-write-conflict"},
    {"fs_action_result", "korvel:fs-action-result"},
    {"fs_action_error", "korvel:fs-action-error"},
    // Git and worktrees.
    {"git_status_result", "korvel:git-status", Shape::fields, kStatusFills},
    {"git_diff_result", "korvel:git-diff", Shape::fields, kRepoNull},
    {"git_error", "korvel:git-error", Shape::fields, kRepoNull},
    {"git_action_result", "korvel:git-action-result", Shape::fields, kRepoNull},
    {"git_action_error", "korvel:git-action-error", Shape::fields, kRepoNull},
    {"worktree_created", "korvel:worktree-created"},
    {"worktree_error", "korvel:worktree-error"},
    // Agent documents, variables, knowledge, voice and backups.
    {"agent_docs", "korvel:agent-docs"},
    {"agent_doc_saved", "korvel:agent-doc-saved"},
    {"agent_doc_deleted", "korvel:agent-doc-deleted"},
    {"agent_doc_discovered", "korvel:agent-doc-discovered"},
    {"agent_doc_status", "korvel:agent-doc-status"},
    {"agent_doc_applied", "korvel:agent-doc-applied"},
    {"agent_doc_error", "korvel:agent-doc-error"},
    {"agent_vars", "korvel:agent-vars"},
    {"knowledge_entries", "korvel:knowledge-entries"},
    {"knowledge_saved", "korvel:knowledge-saved"},
    {"knowledge_error", "korvel:knowledge-error"},
    {"ai_setup", "korvel:ai-setup"},
    {"voice_status", "korvel:voice-status"},
    {"voice_heard", "korvel:voice-heard"},
    {"voice_spoken", "korvel:voice-spoken"},
    {"knowledge_snapshot_data", "korvel:knowledge-snapshot"},
    {"knowledge_restored", "korvel:knowledge-restored"},
    {"backup_versions", "korvel:backup-versions"},
    // Agent users, providers and assets.
    {"agent_users", "korvel:agent-users"},
    {"agent_providers", "korvel:agent-providers"},
    {"agent_pruned", "korvel:agent-pruned"},
    {"agent_assets", "korvel:agent-assets"},
    {"agent_asset_saved", "korvel:agent-asset-saved"},
    {"agent_asset_deleted", "korvel:agent-asset-deleted"},
    {"agent_assets_discovered", "korvel:agent-assets-discovered"},
    {"agent_asset_status", "korvel:agent-asset-status"},
    {"agent_assets_applied", "korvel:agent-assets-applied"},
    {"agent_asset_error", "korvel:agent-asset-error"},
};

// A linear scan in which the first row with the tag wins, so a second row for the same tag would
// never be reached. Several tags may share one event: "report_posted" and "report_upserted" both
// lead to "korvel:report-upserted". Null means the tag has no row.
const Arm* find_arm(std::string_view tag) {
  for (const Arm& arm : kArms) {
    if (arm.tag == tag) return &arm;
  }
  return nullptr;
}

// Null leaves the switch and takes the return at the end, which also gives the function a result
// on every path. An enumerator added to Absent needs its own case here, or it would be filled as
// null.
json::Value absent_value(Absent absent) {
  switch (absent) {
    case Absent::no:
      return json::Value(false);
    case Absent::empty_list:
      return json::Value(json::Array{});
    case Absent::null:
      break;
  }
  return json::Value();
}

// The message's fields as one object (keys in byte order), without its tag.
json::Object field_object(const ServerMessage& message, const Arm& arm) {
  // Going through the wire form keeps field names and nested values just as the protocol writes
  // them, so a new field of a message needs no change here. The copy lives until the function
  // returns, as the loop reads its members by reference.
  const json::Value whole = server_message_to_json_value(message);
  json::Object out;
  for (const json::Member& member : whole.as_object().members()) {
    if (member.key == "type") continue;
    if (arm.shape == Shape::without_active_clients && member.key == "active_clients") continue;
    // Only the key changes; the value is passed on as the wire form wrote it. The continue keeps
    // the same value from being added a second time under "data".
    if (arm.shape == Shape::binary && member.key == "data") {
      out.insert("data_base64", member.value);
      continue;
    }
    out.insert(member.key, member.value);
  }
  // Runs after the copy so that what the node sent wins: a key already present is left alone,
  // whatever its value. For "fs_list_result" without "parent" but with "truncated": true, the
  // payload gains "parent": null and keeps true.
  for (const Fill& fill : arm.fills) {
    if (!out.find(fill.key)) out.insert(std::string(fill.key), absent_value(fill.value));
  }
  return out;
}

// Without a shell the event is dropped quietly. emit_family_event still returns true then, since
// its result tells whether the message belongs to a family, not whether anyone heard the event.
void emit(const EventLoopEnv& env, std::string_view event, std::string_view payload) {
  if (env.shell) env.shell->emit(event, "*", payload);
}

// The session the agent's own terminal runs in joins the cached sessions unless it is there.
void remember_session(AppState& state, const proto::SessionInfo& session,
                      const json::Value& written) {
  // The cached entries are JSON values, so the id is compared in its text form.
  const std::string id = json::to_string(session.id);
  // Held over both the search and the append: were it released between them, two callers could
  // each miss the id and add the session twice.
  std::unique_lock lock(state.session_list_lock);
  for (const json::Value& cached : state.session_list) {
    // Entries that are no objects, or whose "id" is missing or no string, can't match; they are
    // passed over and stay in the list.
    if (cached.kind() != json::Kind::Object) continue;
    const json::Value* cached_id = cached.as_object().find("id");
    if (cached_id && cached_id->kind() == json::Kind::String && cached_id->as_string() == id) {
      // The cached entry is kept as it is, not refreshed from the new one.
      return;
    }
  }
  state.session_list.push_back(written);
}

// One message gives two events, in this order: the first carries the whole session, the second
// names it by id only. Swapped, the front end would be told of a session id before the session
// itself.
void emit_tui_opened(const ServerMessage::AgentTuiOpened& opened, const EventLoopEnv& env) {
  const json::Value session = to_json_value(opened.session);
  // Done before either event goes out, so the cache already holds the session when the front end
  // hears of it. The cache and the event get the same JSON value.
  if (env.state) remember_session(*env.state, opened.session, session);
  json::Object created;
  created.insert("session", session);
  emit(env, "korvel:session-created", json::to_compact(json::Value(std::move(created))));
  json::Object tui;
  tui.insert("agent_id", to_json_value(opened.agent_id));
  tui.insert("session_id", to_json_value(opened.session.id));
  emit(env, "korvel:agent-tui-opened", json::to_compact(json::Value(std::move(tui))));
}

}  // namespace

bool emit_family_event(const ServerMessage& message, const EventLoopEnv& env) {
  // Must come before the table lookup: the tag of this message has no row, so find_arm would give
  // null and the message would be reported as belonging to no family.
  if (const auto* opened = message.get_if<ServerMessage::AgentTuiOpened>()) {
    emit_tui_opened(*opened, env);
    return true;
  }
  const Arm* arm = find_arm(server_message_tag_name(message));
  // Nothing has been emitted or changed at this point, so the caller is free to handle the message
  // some other way.
  if (!arm) return false;
  // The four "agent_shell_" tags share the event "korvel:agent-shell", so the payload has to keep
  // "type" for the front end to tell a start, output, a prompt and an exit apart. field_object
  // would drop it.
  if (arm->shape == Shape::whole_message) {
    emit(env, arm->event, write_server_message_json(message));
    return true;
  }
  // Only adds a log line; the message goes on to the general payload at the end, where "agent_id"
  // and "title" are filled with null if absent.
  if (const auto* idle = message.get_if<ServerMessage::AgentIdle>(); idle && env.log) {
    env.log->log(LogLevel::info, kTarget, "event: agent idle",
                 {{"session_id", json::to_string(idle->session_id)}});
  }
  // Chosen by the message's type, with the event's name still taken from the row. The paths and
  // the flag are lifted out of the message's nested changes, so the payload has exactly three
  // keys, all at the top level.
  if (const auto* changed = message.get_if<ServerMessage::ProjectFilesChanged>()) {
    json::Object out;
    out.insert("project_id", to_json_value(changed->project_id));
    out.insert("paths", to_json_value(changed->changes.paths));
    out.insert("truncated", json::Value(changed->changes.truncated));
    emit(env, arm->event, json::to_compact(json::Value(std::move(out))));
    return true;
  }
  // The remaining shapes end here. An "agent_history" without a cursor, for instance, goes out
  // with its own fields, no "type", and "cursor": null.
  emit(env, arm->event, json::to_compact(json::Value(field_object(message, *arm))));
  return true;
}

}  // namespace korvel::app::conn

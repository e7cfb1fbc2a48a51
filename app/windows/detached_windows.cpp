#include "app/windows/detached_windows.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "app/api/answer_bounds.h"
#include "app/api/app_events.h"
#include "app/log/app_log.h"
#include "app/shell/placement.h"
#include "app/state/detached_window_state.h"
#include "app/stores/store_file_stamp.h"
#include "app/stores/store_folder.h"
#include "app/waits/waiting_command_scope.h"
#include "app/windows/held_windows.h"
#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/set_aside.h"
#include "core/files/settings_lock.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_place.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/session_offers.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "protocol/codec/document.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {
namespace {

// A window's bounds with its sides within the largest a window may have, whatever the display
// made of it or an older file holds.
proto::WindowBounds within_largest_size(proto::WindowBounds bounds) {
  const double largest = session::kMaxWindowSide;
  bounds.width = std::min(bounds.width, largest);
  bounds.height = std::min(bounds.height, largest);
  return bounds;
}

constexpr std::string_view kTarget = "korvel_app_lib::commands::windows";

void warn(WindowsContext c, std::string_view message, std::initializer_list<LogField> fields) {
  c.log.log(LogLevel::warn, kTarget, message, fields);
}

void append_identity_part(std::string& out, const std::optional<std::string>& value) {
  const std::string_view text = value ? std::string_view(*value) : std::string_view();
  std::uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out.append(text);
}

std::string context_json(const proto::DetachedWindowContext& context) {
  return codec::to_json_text(context);
}

proto::DetachedWindowContext context_of(const proto::OpenDetachedWindowRequest& r,
                                        std::string label) {
  proto::DetachedWindowContext c;
  c.kind = r.kind;
  c.resource_id = r.resource_id;
  c.title = one_line_text(trim_white_space(r.title), kMaxWindowTitle);
  c.profile_scope = r.profile_scope;
  c.node_id = r.node_id;
  c.vault_id = r.vault_id;
  c.label = std::move(label);
  c.state = r.state;
  return c;
}

Result<proto::DetachedWindowContext> torn_out_context_of(const DetachedWindowState& windows,
                                                         const std::string& label) {
  auto context = windows.find(label);
  if (!context || !is_workspace_kind(context->kind)) {
    return Error{"this window is not a torn-out workspace window"};
  }
  return std::move(*context);
}

std::string window_cap_text(std::size_t cap) {
  return "at most " + std::to_string(cap) +
         " detached windows may be open at once: close one to open another";
}

// How many detached windows may be open at once: the shell's cap, within the run's own bound.
std::size_t open_window_cap(WindowsContext c) {
  return std::min(c.shell.detached_window_cap().value_or(kMostOpenDetachedWindows),
                  kMostOpenDetachedWindows);
}

std::vector<Rect> current_monitor_rects(WindowsContext c) {
  auto monitors = c.shell.monitors(c.ui);
  if (!monitors) {
    warn(c, "could not list monitors", {{"error", monitors.error().full_text()}});
    return {};
  }
  return monitor_rects(*monitors);
}

}  // namespace

bool is_workspace_kind(proto::DetachedWindowKind kind) {
  return kind == proto::DetachedWindowKind::Layout || kind == proto::DetachedWindowKind::Node;
}

std::string detached_window_label(proto::DetachedWindowKind kind,
                                  const std::optional<std::string>& profile_scope,
                                  const std::optional<std::string>& node_id,
                                  const std::optional<std::string>& vault_id,
                                  std::string_view resource_id) {
  std::string identity;
  append_identity_part(identity, profile_scope);
  append_identity_part(identity, node_id);
  append_identity_part(identity, vault_id);
  append_identity_part(identity, std::string(resource_id));
  return "detached-" + std::string(proto::wire_name(kind)) + "-" +
         crypto::sha256_hex(identity).substr(0, 16);
}

std::optional<std::string> check_window_state_size(const json::Value& state) {
  if (json::to_compact(state).size() > kMaxWindowState) {
    return "window state exceeds " + std::to_string(kMaxWindowState) + " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> validate_open_request(const proto::OpenDetachedWindowRequest& r) {
  if (trim_white_space(r.resource_id).empty()) return "resourceId must not be empty";
  if (trim_white_space(r.title).empty()) return "title must not be empty";
  if (r.state) {
    if (!is_workspace_kind(r.kind)) return "only layout and node windows carry state";
    if (auto too_large = check_window_state_size(*r.state)) return too_large;
  }
  return std::nullopt;
}

Status<> bring_window_to_front(Shell& shell, UiCaller ui, std::string_view label) {
  if (auto shown = shell.show_window(ui, label); !shown) return shown;
  if (auto restored = shell.unminimize_window(ui, label); !restored) return restored;
  return shell.focus_window(ui, label);
}

Result<std::string> open_detached_view(WindowsContext c,
                                       const proto::OpenDetachedWindowRequest& request,
                                       const std::optional<proto::WindowBounds>& bounds,
                                       WaitScope* saved_first) {
  const std::string label = detached_window_label(
      request.kind, request.profile_scope, request.node_id, request.vault_id, request.resource_id);
  proto::DetachedWindowContext context = context_of(request, label);
  {
    const std::size_t cap = open_window_cap(c);
    const auto admission = c.windows.admit(label, context, cap);
    if (admission == DetachedWindowState::Admission::full) return Error{window_cap_text(cap)};
    const bool known = admission == DetachedWindowState::Admission::known;
    // No lock is held while the shell answers: its thread takes these locks itself.
    if (c.shell.has_window(c.ui, label)) {
      KORVEL_TRY(bring_window_to_front(c.shell, c.ui, label));
      return label;
    }
    // A stale entry: the window went away without its destruction reaching us.
    if (known) c.windows.put(label, context);
  }
  const WindowSize size = detached_window_size(request.kind);
  WindowSpec window_form;
  window_form.label = label;
  window_form.title = context.title + " - Korvel";
  window_form.width = size.width;
  window_form.height = size.height;
  window_form.min_width = size.min_width;
  window_form.min_height = size.min_height;
  if (bounds) {
    window_form.x = bounds->x;
    window_form.y = bounds->y;
    const proto::WindowBounds within = within_largest_size(*bounds);
    window_form.width = std::max(within.width, size.min_width);
    window_form.height = std::max(within.height, size.min_height);
  }
  const bool workspace = is_workspace_kind(request.kind);
  const bool save_first = workspace && saved_first;
  if (save_first) {
    const std::optional<proto::TornOutEntry> earlier = c.windows.entry_of(label);
    const DetachedWindowState::ChangeMark mark = c.windows.mark_change(label);
    c.windows.upsert_entry(context, bounds);
    if (auto saved = save_torn_out_windows_and_wait(c, *saved_first); !saved) {
      // The entry is as it was before, as the file holds it.
      c.windows.undo_change(mark, earlier, DetachedWindowState::Undo::whole);
      c.windows.take(label);
      return saved.error();
    }
  }
  if (auto created = c.shell.create_window(c.ui, window_form); !created) {
    c.windows.take(label);
    if (save_first) {
      c.windows.remove_entries(label);
      save_torn_out_windows(c);
    }
    return created.error();
  }
  if (workspace && !save_first) {
    c.windows.upsert_entry(context, bounds);
    save_torn_out_windows(c);
  }
  c.shell.emit(app_events::detached_window_opened, "*", context_json(context));
  KORVEL_TRY(bring_window_to_front(c.shell, c.ui, label));
  return label;
}

Result<std::string> open_detached_window(WindowsContext c,
                                         const proto::OpenDetachedWindowRequest& request,
                                         WaitScope& scope) {
  if (auto fault = validate_open_request(request)) return Error{*fault};
  std::optional<proto::WindowBounds> bounds;
  if (request.drop_point) {
    bounds =
        detached_window_drop_bounds(request.kind, *request.drop_point, current_monitor_rects(c));
  }
  return open_detached_view(c, request, bounds, &scope);
}

Result<std::uint64_t> restore_torn_out_windows(WindowsContext c,
                                               const std::optional<std::string>& profile_scope) {
  if (c.windows.mark_restored()) return std::uint64_t{0};
  std::vector<proto::TornOutEntry> selected;
  // A window another running instance holds open is open there already.
  const std::set<std::string> elsewhere = c.windows.held_elsewhere();
  c.windows.read_entries([&](const proto::TornOutEntry& e) {
    if (e.context.profile_scope == profile_scope && !elsewhere.contains(e.context.label))
      selected.push_back(e);
  });
  const std::vector<Rect> rects = current_monitor_rects(c);
  const std::size_t cap = open_window_cap(c);
  std::uint64_t opened = 0;
  for (std::size_t at = 0; at < selected.size(); ++at) {
    const proto::TornOutEntry& e = selected[at];
    if (c.windows.open_count() >= cap) {
      // The rest stay remembered, for a run in which fewer windows are open.
      warn(c, "torn-out windows left closed",
           {{"error", window_cap_text(cap)}, {"count", std::to_string(selected.size() - at)}});
      break;
    }
    std::optional<proto::WindowBounds> bounds;
    if (e.bounds) bounds = restored_window_bounds(*e.bounds, e.context.kind, rects);
    proto::OpenDetachedWindowRequest request;
    request.kind = e.context.kind;
    request.resource_id = e.context.resource_id;
    request.title = e.context.title;
    request.profile_scope = e.context.profile_scope;
    request.node_id = e.context.node_id;
    request.vault_id = e.context.vault_id;
    request.state = e.context.state;
    auto label = open_detached_view(c, request, bounds);
    if (label) {
      ++opened;
    } else {
      warn(c, "could not restore torn-out window",
           {{"error", label.error().full_text()}, {"label", e.context.label}});
    }
  }
  return opened;
}

namespace {

// The change's turn among the window's changes, taken within the command's bound for its save.
Result<DetachedWindowState::ChangeTurn> change_turn(WindowsContext c, const std::string& label,
                                                    WaitingCommandScope& command) {
  return c.windows.take_change_turn(label, command.arrival(), command.waits(),
                                    TaskClock::now() + kTornOutSaveWait);
}

}  // namespace

Status<> return_detached_window(WindowsContext c, const std::string& label,
                                WaitingCommandScope& command) {
  KORVEL_TRY(torn_out_context_of(c.windows, label));
  KORVEL_ASSIGN_OR_RETURN(auto turn, change_turn(c, label, command));
  // A move back before this one destroyed the window, and its record with it.
  KORVEL_ASSIGN_OR_RETURN(auto context, torn_out_context_of(c.windows, label));
  const std::optional<proto::TornOutEntry> earlier = c.windows.entry_of(label);
  const DetachedWindowState::ChangeMark mark = c.windows.mark_change(label);
  c.windows.remove_entries(label);
  if (auto saved = save_torn_out_windows_and_wait(c, command.waits()); !saved) {
    // The entry is back as the file holds it, and the window stays where it is.
    c.windows.undo_change(mark, earlier, DetachedWindowState::Undo::whole);
    return saved.error();
  }
  c.shell.emit(app_events::detached_window_returned, "*", context_json(context));
  if (c.shell.has_window(c.ui, "main")) {
    if (auto front = bring_window_to_front(c.shell, c.ui, "main"); !front) {
      warn(c, "could not focus the main window after a move back",
           {{"error", front.error().full_text()}});
    }
  }
  return c.shell.destroy_window(c.ui, label);
}

Status<> update_detached_window_state(WindowsContext c, const std::string& label,
                                      json::Value new_state, WaitingCommandScope& command) {
  if (auto too_large = check_window_state_size(new_state)) return Error{*too_large};
  KORVEL_TRY(torn_out_context_of(c.windows, label));
  KORVEL_ASSIGN_OR_RETURN(auto turn, change_turn(c, label, command));
  // A state the window asked for after this one is its state already, saved and told.
  if (turn.outdated()) return Unit{};
  KORVEL_ASSIGN_OR_RETURN(auto context, torn_out_context_of(c.windows, label));
  context.state = std::move(new_state);
  const std::optional<proto::TornOutEntry> earlier = c.windows.entry_of(label);
  const DetachedWindowState::ChangeMark mark = c.windows.mark_change(label);
  c.windows.change_entry(label, [&](proto::TornOutEntry& e) { e.context = context; });
  if (auto saved = save_torn_out_windows_and_wait(c, command.waits()); !saved) {
    // The entry's context is as it was before (a move meanwhile is kept, for the next save); the
    // window never had the new state.
    c.windows.undo_change(mark, earlier, DetachedWindowState::Undo::context);
    return saved.error();
  }
  // A window closed during the save is not brought back.
  c.windows.replace_if_open(label, context);
  c.shell.emit(app_events::detached_window_updated, "*", context_json(context));
  return Unit{};
}

Status<> focus_detached_window(WindowsContext c, const std::string& label,
                               const std::optional<std::string>& session_id) {
  if (label.size() < 9 || !label.starts_with("detached-")) {
    return Error{"invalid detached window label"};
  }
  const bool known = c.windows.contains(label);
  if (known && c.shell.has_window(c.ui, label)) {
    if (auto front = bring_window_to_front(c.shell, c.ui, label); !front) return front;
    if (session_id) {
      std::string payload = "{\"label\":" + codec::to_json_text(label) +
                            ",\"sessionId\":" + codec::to_json_text(*session_id) + "}";
      c.shell.emit(app_events::torn_out_show_session, label, payload);
    }
    return Unit{};
  }
  if (known) {
    if (auto removed = c.windows.take(label)) {
      c.shell.emit(app_events::detached_window_closed, "*", context_json(*removed));
    }
  }
  return Error{"detached window not found: " + label};
}

Result<std::string> list_detached_windows_json(WindowsContext c, std::size_t most) {
  std::vector<proto::DetachedWindowContext> contexts = c.windows.contexts();
  if (auto past = desktop::past_answer_bound(contexts.size(), most, "detached windows")) {
    return Error{std::move(*past)};
  }
  std::sort(contexts.begin(), contexts.end(),
            [](const auto& a, const auto& b) { return a.label < b.label; });
  return codec::to_json_text(contexts);
}

Result<std::string> detached_window_context_json(WindowsContext c, const std::string& label) {
  auto context = c.windows.find(label);
  if (!context) return std::string("null");
  return context_json(*context);
}

namespace {

using TornOutEntries = std::vector<proto::TornOutEntry>;

// What the file holds now, another program's windows too; the error when it cannot be read, or
// holds something else that could not be moved aside (the warning says which).
Result<TornOutEntries> read_torn_out_file(WindowsContext c, const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kTornOutWindows, path);
  if (!text && !text.error().is_content()) {
    warn(c, "the torn-out window file cannot be read: it is neither restored nor written over",
         {{"error", text.error().error.full_text()}, {"path", path.string()}});
    return std::move(text).error().error;
  }
  TornOutEntries entries;
  std::optional<std::string> unreadable;
  if (!text) {
    unreadable = text.error().error.full_text();
  } else if (*text) {
    auto read = codec::read_json_text_document<TornOutEntries>(**text);
    if (!read) {
      unreadable = read.error().to_string();
    } else {
      for (proto::TornOutEntry& e : *read) {
        if (is_workspace_kind(e.context.kind)) entries.push_back(std::move(e));
      }
    }
  }
  if (unreadable) {
    warn(c, "ignoring unreadable torn-out window file",
         {{"error", *unreadable}, {"path", path.string()}});
    // Kept for the user instead of being written over; when it cannot be moved, nothing is.
    if (auto aside = files::set_aside_unreadable_store(path, files::stores::kTornOutWindows.trust);
        !aside) {
      warn(c, "the unreadable torn-out window file could not be moved aside, so it is kept",
           {{"error", aside.error().full_text()}, {"path", path.string()}});
      return std::move(aside).error();
    }
  }
  return entries;
}

}  // namespace

namespace {

// The windows this instance holds open, for the other instances' saves and starts: written
// when they changed since the record was last written.
void record_held_windows(WindowsContext c, const std::filesystem::path& folder) {
  const auto open = c.windows.labels_to_record(
      [](const proto::DetachedWindowContext& context) { return is_workspace_kind(context.kind); });
  if (!open) return;
  if (auto held = write_own_held_windows(folder, c.windows.own_record_name(), open->lines); !held) {
    warn(c, "could not record the torn-out windows this instance holds open",
         {{"error", held.error().full_text()}, {"path", folder.string()}});
    return;
  }
  c.windows.note_labels_recorded(open->as_of, !open->lines.empty());
}

// The stamp of the file when it is one at its own name. A link the user keeps in its place is
// none: the file it leads to changes under the link's unchanged stamp.
std::optional<StoreFileStamp> stamp_of_list_file(const std::filesystem::path& path) {
  auto status = files::status_at(path, files::uses::kStoreFolder);
  if (!status || !*status || (*status)->kind != files::FileKind::regular) return std::nullopt;
  return StoreFileStamp{true, (*status)->identity, (*status)->size, (*status)->changed_ns};
}

// Merges this program's changes into what the file holds now (the labels merged in `labels`).
// The file is read only when another program wrote it since this program's last write, or when
// a removal here must keep another instance's window: otherwise the list as it is now is the
// merge.
Status<> merge_with_file(WindowsContext c, const std::filesystem::path& path,
                         std::vector<std::string>& labels) {
  const std::set<std::string> held = c.windows.removed_but_held_elsewhere();
  if (held.empty()) {
    if (auto now = stamp_of_list_file(path); now && c.windows.file_is_as_written(*now)) {
      c.windows.take_changes_as_merged(labels);
      return Unit{};
    }
  }
  KORVEL_ASSIGN_OR_RETURN(auto on_disk, read_torn_out_file(c, path));
  c.windows.merge_changes_into(std::move(on_disk), labels, held);
  return Unit{};
}

// One save of the list, on the state's saver: another instance may share the folder, and its
// windows are kept under the folder's lock.
DetachedWindowState::Write torn_out_write(WindowsContext c) {
  return [c](const std::filesystem::path& path, Result<files::SettingsLock> lock) -> Status<> {
    if (!lock) {
      warn(c, "could not save torn-out windows",
           {{"error", lock.error().full_text()}, {"path", path.string()}});
      return std::move(lock).error();
    }
    const std::filesystem::path folder = store_folder_of(path);
    look_at_held_elsewhere(folder, c.windows);
    std::vector<std::string> labels;
    KORVEL_TRY(merge_with_file(c, path, labels));
    // With no entry changed here the file holds the list already (a save asked for a window that
    // went away, whose record alone changes).
    if (!labels.empty()) {
      const std::string_view text =
          c.windows.list_text([](const proto::TornOutEntry& e) { return codec::to_json_text(e); });
      auto written = files::write_store_text(files::stores::kTornOutWindows, path, text);
      if (!written) {
        c.windows.keep_changes(labels);
        c.windows.note_written(std::nullopt, false);
        warn(c, "could not save torn-out windows",
             {{"error", written.error().error.full_text()}, {"path", path.string()}});
        return std::move(written).error().error;
      }
      // Still under the folder's lock: the stamp is this write's.
      c.windows.note_written(stamp_of_list_file(path), true);
    }
    record_held_windows(c, folder);
    return Unit{};
  };
}

}  // namespace

void save_torn_out_windows(WindowsContext c) {
  c.windows.save(torn_out_write(c));
}

Status<> save_torn_out_windows_and_wait(WindowsContext c, WaitScope& scope) {
  return c.windows.save_and_wait(torn_out_write(c), scope, kTornOutSaveWait);
}

void save_torn_out_windows_at_exit(WindowsContext c) {
  bool changed = false;
  for (const proto::DetachedWindowContext& context : c.windows.contexts()) {
    if (!is_workspace_kind(context.kind)) continue;
    // Written back as it is now where the list lacks it or holds it otherwise (the user's edit
    // of the file, read at a save since); an entry as it is needs no save.
    if (c.windows.upsert_entry_unless_held(context)) changed = true;
  }
  // Nothing changed since the last save: the end makes no call on the folder, which may be on a
  // file system that no longer answers (a network home whose server stopped).
  if (changed || c.windows.has_changes()) save_torn_out_windows(c);
  c.windows.end_saves();
  // This instance holds no window open any more: its record goes, where it wrote one.
  if (!c.windows.own_record_there()) return;
  if (auto file = c.windows.file()) {
    if (auto gone = write_own_held_windows(store_folder_of(*file), c.windows.own_record_name(), "");
        !gone) {
      warn(c, "could not remove the record of the torn-out windows this instance held open",
           {{"error", gone.error().full_text()}});
      return;
    }
    c.windows.note_own_record_removed();
  }
}

void load_torn_out_windows(WindowsContext c, const std::optional<std::filesystem::path>& folder) {
  if (!folder) {
    warn(c, "torn-out windows will not be restored: no app data dir",
         {{"error", "the per-user folders are unknown"}});
    return;
  }
  // Reached as the file's read and saves reach it (a link of the user's own followed).
  if (auto made = files::open_store_folder(*folder, files::stores::kTornOutWindows.trust,
                                           files::StoreFolderMissing::made);
      !made) {
    warn(c, "could not create the app data dir for torn-out windows",
         {{"error", made.error().full_text()}});
  }
  const std::filesystem::path path = *folder / kTornOutFile;
  // Every save reads the file again and refuses to write over what it cannot read.
  c.windows.set_file(path);
  c.windows.set_own_record_name(held_windows_record_name_of_this_run());
  look_at_held_elsewhere(*folder, c.windows);
  auto entries = read_torn_out_file(c, path);
  if (!entries) return;  // the warning is logged
  c.windows.replace_entries(std::move(*entries));
}

void handle_window_event(WindowsContext c, const std::string& label, WindowEvent event) {
  if (label == "main") {
    if (event != WindowEvent::close_requested) return;
    // Windows that go away with the main window stay remembered for the next start.
    const std::vector<std::string> labels = c.windows.labels();
    for (const std::string& l : labels) {
      if (c.shell.has_window(c.ui, l)) (void)c.shell.destroy_window(c.ui, l);
    }
    return;
  }
  const auto known = c.windows.find(label);
  if (!known) return;
  const bool workspace = is_workspace_kind(known->kind);
  switch (event) {
    case WindowEvent::moved:
    case WindowEvent::resized:
      if (!workspace) return;
      if (auto bounds = c.shell.window_logical_bounds(c.ui, label)) {
        *bounds = within_largest_size(*bounds);
        const bool positioned = c.shell.tells_window_positions();
        c.windows.change_entry(label, [&](proto::TornOutEntry& e) {
          // Where the display tells no window its position, the one saved last is kept.
          if (!positioned && e.bounds) {
            bounds->x = e.bounds->x;
            bounds->y = e.bounds->y;
          }
          e.bounds = bounds;
        });
      }
      return;
    case WindowEvent::close_requested:
      if (!workspace) return;
      c.windows.remove_entries(label);
      save_torn_out_windows(c);
      return;
    case WindowEvent::destroyed:
      if (workspace) save_torn_out_windows(c);
      if (auto removed = c.windows.take(label)) {
        c.shell.emit(app_events::detached_window_closed, "*", context_json(*removed));
      }
      return;
    case WindowEvent::focused:
      return;
  }
}

}  // namespace korvel::app

#pragma once

// The shell's plugin commands as a table: one row a command key, each with where it runs and a
// small body. A body is given the call, the shell and the plugins' own state, and answers once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/api/call.h"
#include "app/context/app_context.h"
#include "protocol/json/value.h"

namespace korvel::app {

class Shell;
class PluginState;

struct PluginCall {
  const Call& call;
  Shell& shell;
  PluginState& state;
  const GeneratedContext& context;

  const json::Value* arg(std::string_view key) const;
  // The member `key` of the object argument `outer` ("options" of a dialog or a notification).
  const json::Value* nested(std::string_view outer, std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::uint64_t> id(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  // "invalid args `KEY` for command `NAME`: command NAME missing required key KEY".
  Answer missing(std::string_view key) const;
};

// Dialogs wait for the user, so their rows run on the worker pool; every other row at once.
enum class PluginRuns { at_once, worker };

struct PluginRow {
  std::string_view key;
  PluginRuns runs;
  Answer (*body)(PluginCall&);
};

// The rows of each plugin, in their own files.
std::span<const PluginRow> app_plugin_rows();
std::span<const PluginRow> event_plugin_rows();
std::span<const PluginRow> clipboard_plugin_rows();
std::span<const PluginRow> opener_plugin_rows();
std::span<const PluginRow> path_plugin_rows();
std::span<const PluginRow> image_plugin_rows();
std::span<const PluginRow> menu_plugin_rows();
std::span<const PluginRow> window_plugin_rows();
std::span<const PluginRow> notification_plugin_rows();
std::span<const PluginRow> dialog_plugin_rows();
std::span<const PluginRow> desktop_plugin_rows();  // deep links and global shortcuts

// The row of a command key; none for a command the shell does not serve.
const PluginRow* find_plugin_row(std::string_view key);

// JSON answers built from values.
Answer json_answer(const json::Value& value);
Answer text_answer(std::string_view text);
Answer flag_answer(bool value);
Answer failed(const Error& error);

}  // namespace korvel::app

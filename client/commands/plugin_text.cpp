/*
 * Builds the texts that the plugin commands print, as plain functions from records to strings that
 * do no I/O. Text taken from manifests, sources and node replies passes through one helper that
 * makes it visible on one line, so a line feed inside a name cannot start a forged row. The source
 * summary is the exception: it returns raw text, and its callers make it safe when they place it
 * in a line.
 */
#include "client/commands/plugin_text.h"

#include <fmt/format.h>

#include "client/commands/column_text.h"
#include "core/text/terminal_text.h"
#include "protocol/codec/write.h"

namespace korvel::commands {

namespace {

// What a manifest says is approved before its plugin runs: every format character shown.
std::string safe(std::string_view text) {
  return visible_one_line_text(text);
}

// The parts are joined with single spaces for reading only; no quoting is added. Cleaning comes
// after the join, so it covers the whole line at once.
std::string run_text(const std::vector<std::string>& run) {
  std::string text;
  for (const auto& part : run) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  return safe(text);
}

}  // namespace

std::string plugin_source_summary(const proto::PluginSource& source,
                                  const std::optional<std::string>& commit) {
  if (const auto* local = std::get_if<proto::PluginSource::Local>(&source.value)) {
    return fmt::format("{} (local)", local->path);
  }
  const auto& git = std::get<proto::PluginSource::Git>(source.value);
  if (!commit) return git.url;
  // A commit shorter than 12 characters is shown whole, since `substr` from position 0 clamps the
  // length and does not throw.
  return fmt::format("{} @ {}", git.url, commit->substr(0, 12));
}

std::string describe_plugin_manifest(const proto::PluginManifest& manifest,
                                     const std::string& source_summary) {
  std::string text = fmt::format("Plugin {} {} - {}\n  Source:   {}\n", safe(manifest.id),
                                 safe(manifest.version), safe(manifest.name), safe(source_summary));
  if (!manifest.description.empty())
    text += fmt::format("  About:    {}\n", safe(manifest.description));
  for (const auto& view : manifest.views) {
    text += fmt::format("  View:     {} ({}) -> {}\n", safe(view.id), safe(view.title),
                        run_text(view.run));
  }
  for (const auto& hook : manifest.hooks) {
    text += fmt::format("  Hook:     {} -> {}\n", wire_word(hook.event), run_text(hook.run));
  }
  if (manifest.mcp) text += fmt::format("  MCP:      {}\n", run_text(manifest.mcp->run));
  for (const auto& command : manifest.commands) {
    text += fmt::format("  Command:  {} ({}) -> {}\n", safe(command.id), wire_word(command.context),
                        run_text(command.run));
  }
  return text;
}

std::string plugin_list_text(const std::vector<proto::PluginRecord>& plugins) {
  if (plugins.empty()) return "No plugins.\n";
  std::string text = fmt::format("{} {} {} {}\n", padded("ID", 24), padded("VERSION", 10),
                                 padded("ENABLED", 8), "SOURCE");
  for (const auto& plugin : plugins) {
    // Each cell is cut first, then made safe, and padded last, so the padding is computed from the
    // text that is really printed.
    text += fmt::format("{} {} {} {}\n", padded(safe(truncate_with_ellipsis(plugin.id, 22)), 24),
                        padded(safe(truncate_with_ellipsis(plugin.manifest.version, 9)), 10),
                        padded(plugin.enabled ? "yes" : "no", 8),
                        safe(plugin_source_summary(plugin.source, plugin.commit)));
  }
  return text;
}

std::string plugin_status_text(const std::string& node_id,
                               const std::vector<proto::PluginNodeStatus>& items) {
  std::string text = fmt::format("Node {}\n", safe(node_id));
  if (items.empty()) return text + "No plugins on this node.\n";
  for (const auto& item : items) {
    text +=
        fmt::format("  {} {}", padded(safe(item.plugin_id), 24), padded(wire_word(item.state), 12));
    // An error wins over the directory: an item that has both shows only the error, and one that
    // has neither ends after its state.
    if (item.error) {
      text += " " + safe(*item.error);
    } else if (item.dir) {
      text += " " + safe(*item.dir);
    }
    text += '\n';
  }
  return text;
}

// Without an account the table stays empty, so no "*" entry is sent.
codec::StringMap<std::string> wildcard_run_as(const std::optional<std::string>& account) {
  codec::StringMap<std::string> users;
  if (account) users.emplace("*", *account);
  return users;
}

}  // namespace korvel::commands

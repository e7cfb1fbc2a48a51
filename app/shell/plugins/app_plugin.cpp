// The app, event, clipboard and opener plugins: the application's identity, the page's events,
// the clipboard and opening addresses in other programs.

#include <cstdlib>

#include "app/shell/plugins/plugin_call.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/shell/shell.h"
#include "protocol/json_io.h"

namespace korvel::app {
namespace {

Answer version(PluginCall& c) {
  return text_answer(c.context.version);
}
Answer name(PluginCall& c) {
  return text_answer(c.context.product_name);
}
Answer identifier(PluginCall& c) {
  return text_answer(c.context.identifier);
}
// An AppImage says so in its environment; any other way of installing leaves no trace the
// program can read, and the answer is then null as for an unbundled program.
Answer bundle_type(PluginCall&) {
  const char* appimage = std::getenv("APPIMAGE");
  return appimage && *appimage ? text_answer("appimage") : Answer::null();
}
Answer always_true(PluginCall&) {
  return flag_answer(true);
}
// The application-level events these listeners would receive (a mobile back button) never occur
// on this desktop; registering and removing one succeed and change nothing.
Answer app_listener(PluginCall& c) {
  if (!c.text("event")) return c.missing("event");
  return Answer::null();
}

constexpr PluginRow kAppRows[] = {
    {"plugin:app|bundle_type", PluginRuns::at_once, bundle_type},
    {"plugin:app|identifier", PluginRuns::at_once, identifier},
    {"plugin:app|name", PluginRuns::at_once, name},
    {"plugin:app|register_listener", PluginRuns::at_once, app_listener},
    {"plugin:app|remove_listener", PluginRuns::at_once, app_listener},
    {"plugin:app|shell_version", PluginRuns::at_once, version},
    {"plugin:app|supports_multiple_windows", PluginRuns::at_once, always_true},
    {"plugin:app|version", PluginRuns::at_once, version},
};

std::string payload_text(const PluginCall& c) {
  const json::Value* v = c.arg("payload");
  return v ? json::to_compact(*v) : std::string("null");
}

// emit_to names its target by label, or as an object that carries one.
std::optional<std::string> target_label(const PluginCall& c) {
  const json::Value* v = c.arg("target");
  if (!v) return std::nullopt;
  if (v->kind() == json::Kind::String) return std::string(v->as_string());
  if (v->kind() == json::Kind::Object) {
    if (const json::Value* label = v->as_object().find("label");
        label && label->kind() == json::Kind::String) {
      return std::string(label->as_string());
    }
  }
  return std::nullopt;
}

Answer listen(PluginCall& c) {
  auto event = c.text("event");
  if (!event) return c.missing("event");
  return Answer::json_text(std::to_string(c.shell.listen(c.call.window, *event)));
}
Answer unlisten(PluginCall& c) {
  auto id = c.id("eventId");
  if (!id) return c.missing("eventId");
  c.shell.unlisten(c.call.window, *id);
  return Answer::null();
}
Answer emit(PluginCall& c) {
  auto event = c.text("event");
  if (!event) return c.missing("event");
  c.shell.emit(*event, "*", payload_text(c));
  return Answer::null();
}
Answer emit_to(PluginCall& c) {
  auto event = c.text("event");
  if (!event) return c.missing("event");
  auto target = target_label(c);
  if (!target) return c.missing("target");
  c.shell.emit(*event, *target, payload_text(c));
  return Answer::null();
}

constexpr PluginRow kEventRows[] = {
    {"plugin:event|emit", PluginRuns::at_once, emit},
    {"plugin:event|emit_to", PluginRuns::at_once, emit_to},
    {"plugin:event|listen", PluginRuns::at_once, listen},
    {"plugin:event|unlisten", PluginRuns::at_once, unlisten},
};

Answer read_text(PluginCall& c) {
  auto text = c.shell.clipboard_text();
  if (!text) return Answer::error("the clipboard holds no text");
  return text_answer(*text);
}
Answer has_text(PluginCall& c) {
  return flag_answer(c.shell.clipboard_text().has_value());
}
Answer write_text(PluginCall& c) {
  auto text = c.text("text");
  if (!text) return c.missing("text");
  c.shell.set_clipboard_text(*text);
  return Answer::null();
}
Answer has_files(PluginCall& c) {
  auto files = c.shell.clipboard_files();
  return flag_answer(files && !files->empty());
}
Answer read_files(PluginCall& c) {
  auto files = c.shell.clipboard_files();
  if (!files) return Answer::error("the clipboard holds no files");
  json::Array out;
  for (const std::string& f : *files) out.emplace_back(f);
  return json_answer(json::Value(std::move(out)));
}
Answer write_files(PluginCall& c) {
  const json::Value* list = c.arg("files");
  if (!list || list->kind() != json::Kind::Array) return c.missing("files");
  std::vector<std::string> paths;
  for (const json::Value& v : list->as_array()) {
    if (v.kind() != json::Kind::String || v.as_string().empty()) {
      return Answer::error("every file must be a path");
    }
    paths.push_back(v.as_string());
  }
  c.shell.set_clipboard_files(paths);
  return Answer::null();
}
Answer has_image(PluginCall& c) {
  return flag_answer(c.shell.clipboard_image_png().has_value());
}
// The image as the bytes of a PNG file.
Answer read_image_binary(PluginCall& c) {
  auto png = c.shell.clipboard_image_png();
  if (!png) return Answer::error("the clipboard holds no image");
  json::Array out;
  out.reserve(png->size());
  for (unsigned char b : *png) out.emplace_back(std::uint64_t{b});
  return json_answer(json::Value(std::move(out)));
}

constexpr PluginRow kClipboardRows[] = {
    {"plugin:clipboard|has_files", PluginRuns::at_once, has_files},
    {"plugin:clipboard|has_image", PluginRuns::at_once, has_image},
    {"plugin:clipboard|has_text", PluginRuns::at_once, has_text},
    {"plugin:clipboard|read_files", PluginRuns::at_once, read_files},
    {"plugin:clipboard|read_image_binary", PluginRuns::at_once, read_image_binary},
    {"plugin:clipboard|read_text", PluginRuns::at_once, read_text},
    {"plugin:clipboard|write_files", PluginRuns::at_once, write_files},
    {"plugin:clipboard|write_text", PluginRuns::at_once, write_text},
};

Answer open_url(PluginCall& c) {
  auto url = c.text("url");
  if (!url) return c.missing("url");
  if (auto admitted = c.context.permissions.check_open_url(*url, c.text("with")); !admitted) {
    return failed(admitted.error());
  }
  auto opened = c.shell.open_url(*url);
  return opened ? Answer::null() : failed(opened.error());
}

constexpr PluginRow kOpenerRows[] = {
    {"plugin:opener|open_url", PluginRuns::at_once, open_url},
};

}  // namespace

std::span<const PluginRow> app_plugin_rows() {
  return kAppRows;
}
std::span<const PluginRow> event_plugin_rows() {
  return kEventRows;
}
std::span<const PluginRow> clipboard_plugin_rows() {
  return kClipboardRows;
}
std::span<const PluginRow> opener_plugin_rows() {
  return kOpenerRows;
}

}  // namespace korvel::app

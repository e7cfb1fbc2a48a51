// The dialog plugin: message, open and save dialogs. They wait for the user, so they run on a
// worker, never on the shell's own thread.

#include "app/shell/plugins/plugin_call.h"
#include "app/shell/shell.h"

namespace korvel::app {
namespace {

std::optional<std::string> text_of(const json::Value* v) {
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

bool flag_of(const json::Value* v) {
  return v && v->kind() == json::Kind::Bool && v->as_bool();
}

// The file dialogs' options: title, default path, filters, several files, folders.
DialogRequest file_request(const PluginCall& c, DialogRequest::Kind kind) {
  DialogRequest r;
  r.kind = kind;
  r.title = text_of(c.nested("options", "title")).value_or("");
  r.default_path = text_of(c.nested("options", "defaultPath"));
  r.multiple = flag_of(c.nested("options", "multiple"));
  r.directory = flag_of(c.nested("options", "directory"));
  if (const json::Value* filters = c.nested("options", "filters");
      filters && filters->kind() == json::Kind::Array) {
    for (const json::Value& f : filters->as_array()) {
      if (f.kind() != json::Kind::Object) continue;
      std::vector<std::string> extensions;
      if (const json::Value* list = f.as_object().find("extensions");
          list && list->kind() == json::Kind::Array) {
        for (const json::Value& e : list->as_array()) {
          if (e.kind() == json::Kind::String) extensions.push_back(e.as_string());
        }
      }
      r.filters.emplace_back(text_of(f.as_object().find("name")).value_or(""),
                             std::move(extensions));
    }
  }
  return r;
}

Answer message(PluginCall& c) {
  auto text = c.text("message");
  if (!text) return c.missing("message");
  DialogRequest r;
  r.kind = DialogRequest::Kind::message;
  r.message = *text;
  r.title = c.text("title").value_or("");
  const std::string kind = c.text("kind").value_or("info");
  r.level = kind == "warning" || kind == "error" ? kind : "info";
  r.ok_label = c.text("okButtonLabel");
  r.cancel_label = c.text("cancelButtonLabel");
  auto answer = c.shell.run_dialog(r);
  if (!answer) return failed(answer.error());
  return flag_answer(answer->confirmed);
}

// Null when cancelled; one path, or a list of them when several may be chosen.
Answer open(PluginCall& c) {
  DialogRequest r = file_request(c, DialogRequest::Kind::open);
  auto answer = c.shell.run_dialog(r);
  if (!answer) return failed(answer.error());
  if (!answer->paths || answer->paths->empty()) return Answer::null();
  if (!r.multiple) return text_answer(answer->paths->front());
  json::Array out;
  for (const std::string& p : *answer->paths) out.emplace_back(p);
  return json_answer(json::Value(std::move(out)));
}

Answer save(PluginCall& c) {
  auto answer = c.shell.run_dialog(file_request(c, DialogRequest::Kind::save));
  if (!answer) return failed(answer.error());
  if (!answer->paths || answer->paths->empty()) return Answer::null();
  return text_answer(answer->paths->front());
}

constexpr PluginRow kRows[] = {
    {"plugin:dialog|message", PluginRuns::worker, message},
    {"plugin:dialog|open", PluginRuns::worker, open},
    {"plugin:dialog|save", PluginRuns::worker, save},
};

}  // namespace

std::span<const PluginRow> dialog_plugin_rows() {
  return kRows;
}

}  // namespace korvel::app

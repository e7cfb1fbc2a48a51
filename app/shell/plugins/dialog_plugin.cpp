// The dialog plugin: message, open and save dialogs. They wait for the user, so they run on a
// worker, never on the shell's own thread.

#include "app/shell/dialog_wait.h"
#include "app/shell/plugins/gen/dialog_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/shell.h"

namespace korvel::app::plugins {
namespace {

std::optional<std::string> text_of(const json::Value* v) {
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

bool flag_of(const json::Value* v) {
  return v && v->kind() == json::Kind::Bool && v->as_bool();
}

// The file dialogs' options: title, default path, filters, several files, folders.
DialogRequest file_request(const std::optional<json::Value>& options, DialogRequest::Kind kind) {
  const json::Object none;
  const json::Object& o =
      options && options->kind() == json::Kind::Object ? options->as_object() : none;
  DialogRequest r;
  r.kind = kind;
  r.title = text_of(o.find("title")).value_or("");
  r.default_path = text_of(o.find("defaultPath"));
  r.multiple = flag_of(o.find("multiple"));
  r.directory = flag_of(o.find("directory"));
  if (const json::Value* filters = o.find("filters");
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

}  // namespace

using namespace desktop;

Answer run(const PluginDialogMessageArgs& args, WaitingCommand& c) {
  DialogRequest r;
  r.kind = DialogRequest::Kind::message;
  r.message = args.message;
  r.title = args.title.value_or("");
  const std::string kind = args.kind.value_or("info");
  r.level = kind == "warning" || kind == "error" ? kind : "info";
  r.ok_label = args.ok_button_label;
  r.cancel_label = args.cancel_button_label;
  auto answer = await_dialog(c.scope, c.shell, r);
  if (!answer) return failed(answer.error());
  return flag_answer(answer->confirmed);
}

// Null when cancelled; one path, or a list of them when several may be chosen.
Answer run(const PluginDialogOpenArgs& args, WaitingCommand& c) {
  DialogRequest r = file_request(args.options, DialogRequest::Kind::open);
  auto answer = await_dialog(c.scope, c.shell, r);
  if (!answer) return failed(answer.error());
  if (!answer->paths || answer->paths->empty()) return Answer::null();
  if (!r.multiple) return text_answer(answer->paths->front());
  json::Array out;
  for (const std::string& p : *answer->paths) out.emplace_back(p);
  return json_answer(json::Value(std::move(out)));
}

Answer run(const PluginDialogSaveArgs& args, WaitingCommand& c) {
  auto answer =
      await_dialog(c.scope, c.shell, file_request(args.options, DialogRequest::Kind::save));
  if (!answer) return failed(answer.error());
  if (!answer->paths || answer->paths->empty()) return Answer::null();
  return text_answer(answer->paths->front());
}

}  // namespace korvel::app::plugins

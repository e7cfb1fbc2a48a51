// The dialog plugin: message, open and save dialogs. They wait for the user, so they run on a
// worker, never on the shell's own thread; the default path of a file dialog is looked at first,
// through the calls on named paths, so that neither the worker nor the window waits on it.

#include <filesystem>

#include "app/shell/dialog_wait.h"
#include "app/shell/plugins/gen/dialog_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "app/waits/named_path_waits.h"
#include "core/files/path_text.h"
#include "platform/path_status.h"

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

bool is_folder(const std::string& path) {
  const auto info = platform::path_status(files::path_of_utf8(path), platform::LinkAtEnd::followed);
  return info && info->kind == files::FileKind::folder;
}

// Where the dialog opens: in the default path when it is a folder; else, for a save, its name
// proposed in its folder, and for an open, that file selected. Without a look in time (the path's
// file system may have stopped answering), the dialog opens where it would without one.
void find_place(WaitingCommand& c, DialogRequest& r) {
  if (!r.default_path) return;
  auto place = named_path_call<DialogPlace>(
      c.state.named_paths, c.scope, kNamedPathLookLimit,
      [path = *r.default_path,
       save = r.kind == DialogRequest::Kind::save]() -> Result<DialogPlace> {
        DialogPlace found;
        if (is_folder(path)) {
          found.folder = path;
        } else if (save) {
          const std::filesystem::path named(path);
          std::string folder = named.has_parent_path() ? named.parent_path().string() : ".";
          if (is_folder(folder)) found.folder = std::move(folder);
          found.name = named.filename().string();
        } else {
          found.file = path;
        }
        return found;
      });
  if (place) r.place = std::move(*place);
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
  find_place(c, r);
  auto answer = await_dialog(c.scope, c.shell, r);
  if (!answer) return failed(answer.error());
  if (!answer->paths || answer->paths->empty()) return Answer::null();
  if (!r.multiple) return text_answer(answer->paths->front());
  json::Array out;
  for (const std::string& p : *answer->paths) out.emplace_back(p);
  return json_answer(json::Value(std::move(out)));
}

Answer run(const PluginDialogSaveArgs& args, WaitingCommand& c) {
  DialogRequest r = file_request(args.options, DialogRequest::Kind::save);
  find_place(c, r);
  auto answer = await_dialog(c.scope, c.shell, r);
  if (!answer) return failed(answer.error());
  if (!answer->paths || answer->paths->empty()) return Answer::null();
  return text_answer(answer->paths->front());
}

}  // namespace korvel::app::plugins

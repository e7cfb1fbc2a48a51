// The app, event, clipboard and opener plugins: the application's identity, the page's events,
// the clipboard and opening addresses in other programs.

#include "app/context/app_context.h"
#include "app/shell/plugins/gen/app_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/shell.h"
#include "platform/environment_variables.h"
#include "protocol/codec/json_io.h"

namespace korvel::app::plugins {
namespace {

// A clipboard read that got no answer: the command's own end, or the owner's silence.
Answer unread(WaitingCommand& c, const Error& why) {
  // The command's own end is asked for first: a read can fail because the command was ended while
  // it waited, and then the page gets the text of that end. The error in `why` is answered only
  // when the command has not ended.
  if (auto ended = c.scope.waits().end_text()) return Answer::error(std::move(*ended));
  return failed(why);
}

}  // namespace

// An overload apart from the `run` family: the enumerator picks one of three values held in the
// command's `generated` data.
Answer identity(CallingThreadCommand& c, AppIdentity identity) {
  switch (identity) {
    case AppIdentity::version:
      return text_answer(c.generated.version);
    case AppIdentity::product_name:
      return text_answer(c.generated.product_name);
    case AppIdentity::identifier:
      return text_answer(c.generated.identifier);
  }
  // Reached only by a value outside the enumerators above. The switch has no default case, so a
  // compiler that checks switches can still point out an enumerator added later.
  return Answer::null();
}

using namespace desktop;

// An AppImage says so in its environment; any other way of installing leaves no trace the
// program can read, and the answer is then null as for an unbundled program.
Answer run(const PluginAppBundleTypeArgs&, CallingThreadCommand&) {
  const auto appimage = platform::environment_value("APPIMAGE");
  // A variable that is set but empty counts as not set.
  return appimage && !appimage->empty() ? text_answer("appimage") : Answer::null();
}

namespace {

// The payload travels as JSON text, so an absent one becomes the text null, which a listener can
// still parse, rather than an empty string.
std::string payload_text(const std::optional<json::Value>& payload) {
  return payload ? json::to_compact(*payload) : std::string("null");
}

// emit_to names its target by label, or as an object that carries one.
std::optional<std::string> target_label(const json::Value& v) {
  // Both "main" and {"label":"main"} give main. A label that is not a string, or a value of
  // another kind, gives none, which emit_to answers as a missing target.
  if (v.kind() == json::Kind::String) return std::string(v.as_string());
  if (v.kind() == json::Kind::Object) {
    if (const json::Value* label = v.as_object().find("label");
        label && label->kind() == json::Kind::String) {
      return std::string(label->as_string());
    }
  }
  return std::nullopt;
}

}  // namespace

Answer run(const PluginEventListenArgs& args, CallingThreadCommand& c) {
  // The digits of the listener's number are already valid JSON, so they are answered as they
  // stand. The page passes this number back as event_id to unlisten, from the same window.
  return Answer::json_text(std::to_string(c.shell.listen(c, c.call.window, args.event)));
}
Answer run(const PluginEventUnlistenArgs& args, CallingThreadCommand& c) {
  c.shell.unlisten(c, c.call.window, args.event_id);
  return Answer::null();
}
Answer run(const PluginEventEmitArgs& args, CallingThreadCommand& c) {
  // The "*" stands where emit_to passes one target's label.
  c.shell.emit(args.event, "*", payload_text(args.payload));
  return Answer::null();
}
Answer run(const PluginEventEmitToArgs& args, CallingThreadCommand& c) {
  // The target carries its own reading error, so it is tested before use and nothing is emitted on
  // a refusal.
  if (!args.target) return Answer::error(args.target.error().message);
  auto target = target_label(*args.target);
  if (!target) return missing(c, "target");
  c.shell.emit(args.event, *target, payload_text(args.payload));
  return Answer::null();
}

Answer run(const PluginClipboardReadTextArgs&, WaitingCommand& c) {
  auto text = c.shell.clipboard_text(c.scope);
  // Two layers are told apart here. A failed outer result means the read got no answer; an empty
  // inner one means the clipboard answered but holds no text. An empty string counts as text and
  // is answered as such.
  if (!text) return unread(c, text.error());
  if (!*text) return Answer::error("the clipboard holds no text");
  return text_answer(**text);
}
Answer run(const PluginClipboardHasTextArgs&, WaitingCommand& c) {
  auto offered = c.shell.clipboard_offers(c.scope, Shell::ClipboardKind::text);
  // A false flag is a real answer from the clipboard; a question that got no reply is an error
  // instead, so the page can tell the two apart.
  if (!offered) return unread(c, offered.error());
  return flag_answer(*offered);
}
Answer run(const PluginClipboardWriteTextArgs& args, CallingThreadCommand& c) {
  if (auto copied = c.shell.set_clipboard_text(c, args.text); !copied) {
    return Answer::error(copied.error().full_text());
  }
  return Answer::null();
}
Answer run(const PluginClipboardHasFilesArgs&, WaitingCommand& c) {
  auto offered = c.shell.clipboard_offers(c.scope, Shell::ClipboardKind::files);
  if (!offered) return unread(c, offered.error());
  return flag_answer(*offered);
}
Answer run(const PluginClipboardReadFilesArgs&, WaitingCommand& c) {
  auto files = c.shell.clipboard_files(c.scope);
  if (!files) return unread(c, files.error());
  if (!*files) return Answer::error("the clipboard holds no files");
  json::Array out;
  // One JSON string for each path, in the clipboard's order.
  for (const std::string& f : **files) out.emplace_back(f);
  return json_answer(json::Value(std::move(out)));
}
Answer run(const PluginClipboardWriteFilesArgs& args, CallingThreadCommand& c) {
  std::vector<std::string> paths;
  for (const json::Value& v : args.files) {
    // The whole list is checked before the clipboard is touched, so one empty or non-string entry
    // leaves the clipboard's contents as they were.
    if (v.kind() != json::Kind::String || v.as_string().empty()) {
      return Answer::error("every file must be a path");
    }
    paths.push_back(v.as_string());
  }
  if (auto copied = c.shell.set_clipboard_files(c, paths); !copied) {
    return Answer::error(copied.error().full_text());
  }
  return Answer::null();
}
Answer run(const PluginClipboardHasImageArgs&, WaitingCommand& c) {
  auto offered = c.shell.clipboard_offers(c.scope, Shell::ClipboardKind::image);
  if (!offered) return unread(c, offered.error());
  return flag_answer(*offered);
}
// The image as the bytes of a PNG file.
Answer run(const PluginClipboardReadImageBinaryArgs&, WaitingCommand& c) {
  auto png = c.shell.clipboard_image_png(c.scope);
  if (!png) return unread(c, png.error());
  if (!*png) return Answer::error("the clipboard holds no image");
  json::Array out;
  out.reserve((*png)->size());
  // Each byte is widened to an unsigned integer so that it becomes a JSON number; a PNG's answer
  // therefore starts [137,80,78,71 and goes on with one element per byte.
  for (unsigned char b : **png) out.emplace_back(std::uint64_t{b});
  return json_answer(json::Value(std::move(out)));
}

Answer run(const PluginOpenerOpenUrlArgs& args, CallingThreadCommand& c) {
  // The check comes before the shell call and its refusal returns at once, so an address that is
  // not admitted never reaches open_url.
  if (auto admitted = c.generated.permissions.check_open_url(args.url, args.with); !admitted) {
    return failed(admitted.error());
  }
  auto opened = c.shell.open_url(args.url);
  return opened ? Answer::null() : failed(opened.error());
}

}  // namespace korvel::app::plugins

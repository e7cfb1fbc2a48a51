#include "app/shell/headless.h"

#include "app/commands/dispatcher.h"
#include "protocol/json/base64.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

}  // namespace

void HeadlessShell::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void HeadlessShell::shell_line(std::string_view body) {
  write_line("{\"shell\":" + std::string(body) + "}");
}

void HeadlessShell::ready(std::string_view version) {
  write_line("{\"ready\":true,\"version\":" + quoted(version) + "}");
}

void HeadlessShell::emit(std::string_view event, std::string_view to, std::string_view payload) {
  write_line("{\"event\":" + quoted(event) + ",\"to\":" + quoted(to) +
             ",\"payload\":" + std::string(payload) + "}");
}

void HeadlessShell::reveal(std::string_view path) {
  shell_line("{\"reveal\":" + quoted(path) + "}");
}

void HeadlessShell::focus_window(std::string_view label) {
  shell_line("{\"focus\":" + quoted(label) + "}");
}

// The headless lines have no form for a window's claim on attention; nothing is shown.
void HeadlessShell::request_attention(std::string_view) {}

// The sound choice has no place in the headless line; only what the user reads and the target.
void HeadlessShell::notify(std::string_view title, std::string_view body, std::string_view target,
                           bool) {
  shell_line("{\"notification\":{\"title\":" + quoted(title) + ",\"body\":" + quoted(body) +
             ",\"target\":" + quoted(target) + "}}");
}

void HeadlessShell::answer(std::uint64_t id, const Answer& answer) {
  std::string line = "{\"id\":" + std::to_string(id);
  switch (answer.kind) {
    case Answer::Kind::json:
      line += ",\"ok\":" + answer.text;
      break;
    case Answer::Kind::bytes: {
      const auto* data = reinterpret_cast<const std::uint8_t*>(answer.text.data());
      line += ",\"ok_base64\":" + quoted(json::base64_encode({data, answer.text.size()}));
      break;
    }
    case Answer::Kind::error:
      line += ",\"err\":" + quoted(answer.text);
      break;
  }
  write_line(line + "}");
}

bool HeadlessShell::handle_line(std::string_view line, Dispatcher& dispatcher) {
  auto parsed = json::parse_value(line);
  if (!parsed || parsed->kind() != json::Kind::Object) return true;
  const json::Object& message = parsed->as_object();
  if (const json::Value* op = message.find("op")) {
    return !(op->kind() == json::Kind::String && op->as_string() == "exit");
  }
  const json::Value* id = message.find("id");
  const json::Value* cmd = message.find("cmd");
  if (!id || id->kind() != json::Kind::U64 || !cmd || cmd->kind() != json::Kind::String)
    return true;
  Call call;
  call.id = id->as_u64();
  call.name = cmd->as_string();
  if (const json::Value* window = message.find("window");
      window && window->kind() == json::Kind::String) {
    call.window = window->as_string();
  }
  if (const json::Value* headers = message.find("headers")) call.headers = *headers;
  if (const json::Value* body = message.find("body_base64");
      body && body->kind() == json::Kind::String) {
    auto bytes = json::base64_decode(body->as_string());
    if (!bytes) {
      answer(call.id, Answer::error("body_base64 is not base64"));
      return true;
    }
    call.payload = std::move(*bytes);
  } else if (const json::Value* args = message.find("args")) {
    call.payload = *args;
  } else {
    call.payload = json::Value(json::Object{});
  }
  const std::string name = call.name;
  const std::uint64_t call_id = call.id;
  if (!dispatcher.invoke(std::move(call))) {
    answer(call_id, Answer::error("Command " + name + " not found"));
  }
  return true;
}

void HeadlessShell::run(std::istream& in, Dispatcher& dispatcher) {
  std::string line;
  for (;;) {
    line.clear();
    bool too_long = false;
    int c;
    std::streambuf* buf = in.rdbuf();
    while ((c = buf->sbumpc()) != std::char_traits<char>::eof() && c != '\n') {
      if (line.size() < kMaxHeadlessLine) {
        line += static_cast<char>(c);
      } else {
        too_long = true;
      }
    }
    const bool at_end = c == std::char_traits<char>::eof();
    if (!too_long && !line.empty() && !handle_line(line, dispatcher)) return;
    if (at_end) return;
  }
}

}  // namespace korvel::app

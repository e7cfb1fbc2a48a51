#include "app/shell/gtk/window_shell_host.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "app/shell/engine_limits.h"
#include "app/shell/invoke_message.h"
#include "app/shell/message_parts.h"
#include "app/waits/callback_wait.h"
#include "app/waits/line_writer.h"
#include "platform/desktop_display.h"
#include "platform/local_boundary/desktop_handler.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::shell";

class Host final : public WindowShellHost {
 public:
  Host(const GeneratedContext& context, AppLog& log, const ShellStartEnds& ends)
      : context_(context), log_(log), ends_(ends) {}

  const MainWindowConfig& main_window() const override { return context_.main_window; }
  const IconPixels& icon() const override { return *context_.icon; }

  AssetResponse serve_asset(std::string_view uri) override {
    return app::serve_asset(context_, uri, &log_);
  }

  bool may_open_url(std::string_view uri) override {
    return context_.permissions.check_open_url(uri, std::nullopt).ok();
  }

  Result<int> start_link_handler(const std::string& uri) override {
    auto started = platform::local_boundary::start_desktop_handler(uri);
    if (!started) return Error{"could not open " + uri, started.error().reason()};
    // The shell's loop reaps it by its number; its handle is let go, which leaves it running.
    return static_cast<int>(started->id().number());
  }

  void log(LogLevel level, std::string_view message,
           std::initializer_list<LogField> fields) override {
    log_.log(level, kLogTarget, message, fields);
  }

  std::string quoted(std::string_view text) override { return json::quoted(text); }

  void trace(std::string line) override {
    std::call_once(trace_opened_,
                   [this] { trace_ = std::make_unique<LineWriter>(stderr, nullptr); });
    trace_->write_line(std::move(line));
  }

  bool await_ui(WaitScope& scope, const std::function<void(std::function<void()> done)>& start,
                std::chrono::milliseconds limit) override {
    // Nothing starts after its caller's end (the application's ends every caller's): work queued
    // before an exit fails at once rather than reaching the windows.
    if (scope.ended()) return false;
    return await_callback<bool>([&](auto answered) { start([answered] { answered(true); }); },
                                TaskClock::now() + limit, &scope)
        .has_value();
  }

  void take_page_message(std::string_view text, const PageOrigin& page, Invoker& gate) override {
    take_message(text, page, gate, true);
  }

  void display_lost_during_start(bool answers_not_taken) override {
    if (answers_not_taken && ends_.display_answers_not_taken) {
      ends_.display_answers_not_taken();
    } else if (ends_.display_lost) {
      ends_.display_lost();
    }
  }

  void started_on_display() override {
    if (ends_.started) ends_.started();
  }

  bool accepts_x_connection(int connection) override {
    // The name the toolkit opened: the program set DISPLAY to the one its check read.
    const char* name = std::getenv("DISPLAY");
    auto checked = platform::check_toolkit_x_connection(connection, name ? name : "");
    if (checked) return true;
    if (ends_.refused) ends_.refused(checked.error().full_text());
    return false;
  }

  std::optional<std::string> refuses_another_window() override {
    return another_window_refusal_now();
  }

  void around_engine_load(const std::function<void()>& load) override {
    if (ends_.around_engine_load) {
      ends_.around_engine_load(load);
    } else {
      load();
    }
  }

 private:
  // A part of a longer message is answered once taken (the page then posts more), and the
  // message, once whole, is read as one posted at once; a part is never made of parts.
  void take_message(std::string_view text, const PageOrigin& page, Invoker& gate, bool in_parts) {
    auto parsed = read_invoke_message(text);
    if (!parsed) {
      log_.log(LogLevel::warn, kLogTarget, "unreadable page message",
               {{"error", parsed.error().error}, {"length", std::to_string(text.size())}});
      if (!parsed.error().id) return;
      page.answer(page.number(*parsed.error().id),
                  Answer::error("unreadable page message: " + parsed.error().error));
      return;
    }
    if (in_parts && page.assembly) {
      if (auto part = take_message_part(parsed->fields, *page.assembly)) {
        take_part(std::move(*part), page, gate);
        return;
      }
    }
    const json::Object& message = parsed->fields;
    const json::Value* id = message.find("id");
    const json::Value* cmd = message.find("cmd");
    if (!id || id->kind() != json::Kind::U64 || !cmd || cmd->kind() != json::Kind::String) return;
    Call call;
    call.name = std::string(cmd->as_string());
    call.window = std::string(page.label);
    // A raw payload (an upload's bytes) comes as base64 beside its headers, as on the lines.
    if (!take_call_payload(*parsed, call)) return;
    call.id = page.number(id->as_u64());
    gate.invoke(std::move(call), page.local ? CallOrigin::local : CallOrigin::remote);
  }

  void take_part(TakenPart part, const PageOrigin& page, Invoker& gate) {
    if (part.refused) {
      log_.log(LogLevel::warn, kLogTarget, "a page's message part was refused",
               {{"error", *part.refused}});
    }
    if (part.id) {
      page.answer(page.number(*part.id),
                  part.refused ? Answer::error(*part.refused) : Answer::null());
    }
    if (part.whole) take_message(*part.whole, page, gate, false);
  }

  const GeneratedContext& context_;
  AppLog& log_;
  const ShellStartEnds ends_;
  std::once_flag trace_opened_;
  std::unique_ptr<LineWriter> trace_;
};

}  // namespace

std::unique_ptr<WindowShellHost> make_window_shell_host(const GeneratedContext& context,
                                                        AppLog& log, const ShellStartEnds& ends) {
  return std::make_unique<Host>(context, log, ends);
}

}  // namespace korvel::app

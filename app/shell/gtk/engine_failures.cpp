#include "app/shell/gtk/engine_failures.h"

#include <glib.h>

#include <mutex>
#include <utility>

#include "core/text/terminal_text.h"

namespace korvel::app::gtk_desktop {
namespace {

// The cause's words are part of one line of standard error, which takes 512 bytes at once.
constexpr std::size_t kCauseBytes = 300;

// What GLib's handlers reach: the end of the watch now taken, none past its end. It lives to the
// process's end (GLib keeps the handlers for as long), and its lock is held through an end under
// way, which never lets go of it: a watch's end, or a second fatal message, waits there for the
// process's end.
struct Relay {
  std::mutex mutex;
  std::function<void(std::string)> end;
  bool installed = false;
  GLogFunc earlier_handler = nullptr;
};

Relay& relay() {
  static Relay* const kept = new Relay;
  return *kept;
}

bool is_fatal(GLogLevelFlags level) {
  return (level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0;
}

// Does not return while a watch is taken.
void end_for(std::string_view domain, std::string_view message) {
  Relay& kept = relay();
  std::unique_lock lock(kept.mutex);
  if (!kept.end) return;
  kept.end(fatal_message_cause(domain, message));
}

void on_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (is_fatal(level)) end_for(domain ? domain : "", message ? message : "");
  // GLib's own (the one it had before), which takes no data.
  if (const GLogFunc earlier = relay().earlier_handler) earlier(domain, level, message, nullptr);
}

GLogWriterOutput on_structured_message(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer) {
  if (is_fatal(level)) {
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key(fields[i].key);
      // A text field's length is -1, its value ended by a zero.
      if (fields[i].length >= 0 || !fields[i].value) continue;
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    end_for(domain, message);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

std::string fatal_message_cause(std::string_view domain, std::string_view message) {
  const std::string whole =
      domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message);
  return one_line_text(whole, kCauseBytes).text();
}

std::unique_ptr<FatalMessagesWatch> FatalMessagesWatch::take(
    std::function<void(std::string cause)> end) {
  Relay& kept = relay();
  std::lock_guard lock(kept.mutex);
  if (kept.end) return nullptr;
  if (!kept.installed) {
    // Once for the process, before the toolkit and the engine log anything: GLib allows one
    // writer, and keeps it.
    kept.installed = true;
    kept.earlier_handler = g_log_set_default_handler(&on_message, nullptr);
    g_log_set_writer_func(&on_structured_message, nullptr, nullptr);
  }
  kept.end = std::move(end);
  return std::unique_ptr<FatalMessagesWatch>(new FatalMessagesWatch());
}

FatalMessagesWatch::~FatalMessagesWatch() {
  Relay& kept = relay();
  std::lock_guard lock(kept.mutex);
  kept.end = nullptr;
}

}  // namespace korvel::app::gtk_desktop

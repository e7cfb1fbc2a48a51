#pragma once

// The shell's answers to what the web engine asks of the user or the machine, as the engine's
// table declares them (engine_table.h): each handler answers at once, on the window's thread, and
// shows nothing that would run a loop of its own inside the window's.

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace korvel::app::gtk_desktop {

// What the answers tell the shell.
struct EngineAnswers {
  // Each answer given: the signal, the answer, and what was asked (a kind, never a page's text).
  std::function<void(std::string_view signal, std::string_view answer, std::string_view asked)>
      said;
  // Whether the view shows one of the application's own pages (the address it last committed).
  std::function<bool(WebKitWebView*)> shows_application_page;
  // A notification of the application's own page, through the shell's notification path.
  std::function<void(std::string_view title, std::string_view body)> notify;
};

// The settings every view of the shell shares, each as the table gives it.
WebKitSettings* new_engine_settings();

// The context's own requests answered, and automation and web extensions left off. `answers`
// outlives the context.
void answer_context_requests(WebKitWebContext* context, EngineAnswers* answers);

// The view's requests answered but for the navigation, the load and the page's process, which the
// shell's window answers itself. `answers` outlives the view, or the view's handlers of it are
// disconnected first.
void answer_view_requests(WebKitWebView* view, EngineAnswers* answers);

}  // namespace korvel::app::gtk_desktop

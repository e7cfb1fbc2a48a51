#pragma once

// The push-to-talk overlay: a small window of its own, above all others, that shows the front
// end's push-to-talk page. It is created hidden once and then shown at the bottom centre of the
// monitor that holds the pointer, or hidden.

#include <string_view>

#include "app/shell/shell.h"
#include "core/result/result.h"

namespace korvel::app {

class AppLog;

inline constexpr std::string_view kPushToTalkLabel = "push-to-talk";

Status<> ensure_push_to_talk_window(Shell& shell, UiCaller ui);
Status<> show_push_to_talk(Shell& shell, UiCaller ui, AppLog& log);
Status<> hide_push_to_talk(Shell& shell, UiCaller ui);

}  // namespace korvel::app

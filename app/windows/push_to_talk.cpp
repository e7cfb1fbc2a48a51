/*
 * Creates, places, shows and hides one overlay window, which is found again in the shell by its
 * label, so no handle is kept here. Showing runs the creation step first, so a caller may show
 * without having created anything. Placing comes between the two, so that the window does not
 * appear at its old spot and then jump.
 */
#include "app/windows/push_to_talk.h"

#include "app/log/app_log.h"
#include "app/shell/placement.h"

namespace korvel::app {

Status<> ensure_push_to_talk_window(Shell& shell, UiCaller ui) {
  // An existing window is left as it is: changed sizes or flags below reach only a window that is
  // yet to be created.
  if (shell.has_window(ui, kPushToTalkLabel)) return Unit{};
  WindowSpec window_form;
  window_form.label = std::string(kPushToTalkLabel);
  window_form.title = "Korvel push-to-talk";
  window_form.page = "index.html?window=push-to-talk";
  window_form.width = kPushToTalkWidth;
  window_form.height = kPushToTalkHeight;
  window_form.resizable = false;
  window_form.visible = false;
  window_form.decorations = false;
  window_form.always_on_top = true;
  window_form.focus = false;
  window_form.focusable = false;
  window_form.all_workspaces = true;
  window_form.skip_taskbar = true;
  return shell.create_window(ui, window_form);
}

Status<> show_push_to_talk(Shell& shell, UiCaller ui, AppLog& log) {
  if (auto ready = ensure_push_to_talk_window(shell, ui); !ready) return ready;
  std::vector<Monitor> monitors;
  // A failed listing is no error here: the list stays empty.
  if (auto listed = shell.monitors(ui)) monitors = std::move(*listed);
  if (auto monitor = monitor_for_pointer(monitors, shell.pointer_position(ui))) {
    const PhysicalPosition at = push_to_talk_position(*monitor);
    // A failed move is logged and the overlay is shown all the same, wherever it stands.
    if (auto moved = shell.move_window_physical(ui, kPushToTalkLabel, at.x, at.y); !moved) {
      log.log(LogLevel::warn, "korvel_app_lib::commands::push_to_talk",
              "could not place the push-to-talk overlay", {{"error", moved.error().full_text()}});
    }
  }
  return shell.show_window(ui, kPushToTalkLabel);
}

Status<> hide_push_to_talk(Shell& shell, UiCaller ui) {
  // Hiding creates nothing: with no window it reports success.
  if (!shell.has_window(ui, kPushToTalkLabel)) return Unit{};
  return shell.hide_window(ui, kPushToTalkLabel);
}

}  // namespace korvel::app

#include "app/shell/dialog_wait.h"

#include "app/waits/callback_wait.h"
#include "app/waits/wait_scope.h"

namespace korvel::app {
namespace {

// The shell answers by the dialog's limit at the latest; the wait gives it a little longer, so
// that its words, not the wait's, reach the caller.
constexpr auto kAnswerMargin = std::chrono::seconds(5);

template <class T, class Open>
Result<T> await_choice(WaitScope& scope, Open open) {
  if (auto ended = scope.end_error()) return std::move(*ended);
  auto chosen = await_callback<Result<T>>(
      open, TaskClock::now() + kDialogAnswerLimit + kAnswerMargin, &scope);
  if (chosen) return std::move(*chosen);
  return scope.end_error().value_or(Error{std::string(kDialogUnansweredText)});
}

}  // namespace

Result<DialogAnswer> await_dialog(WaitingCommandScope& scope, Shell& shell,
                                  const DialogRequest& request) {
  return await_choice<DialogAnswer>(scope, [&](auto done) { shell.open_dialog(request, done); });
}

Result<PickedPaths> await_picked_files(WaitingCommandScope& scope, Shell& shell, bool photos) {
  return await_choice<PickedPaths>(scope, [&](auto done) { shell.open_file_picker(photos, done); });
}

}  // namespace korvel::app

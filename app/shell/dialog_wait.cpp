#include "app/shell/dialog_wait.h"

#include <memory>
#include <mutex>
#include <optional>

#include "app/waits/task_wait.h"
#include "app/waits/wait_scope.h"

namespace korvel::app {
namespace {

// Shared with the shell's callback, which may come after the wait has ended.
template <class T>
struct Choice {
  std::mutex mutex;
  TaskCondition made;
  std::optional<T> chosen;
};

template <class T, class Open>
Result<T> await_choice(WaitScope& scope, Open open) {
  if (auto ended = scope.end_text()) return Error{std::move(*ended)};
  auto choice = std::make_shared<Choice<T>>();
  open([choice](T chosen) {
    {
      std::lock_guard lock(choice->mutex);
      choice->chosen = std::move(chosen);
    }
    choice->made.notify_all();
  });
  std::unique_lock lock(choice->mutex);
  choice->made.wait(
      lock, [&] { return choice->chosen.has_value(); }, &scope);
  if (choice->chosen) return std::move(*choice->chosen);
  return Error{scope.end_text().value_or(std::string(kApplicationClosingText))};
}

}  // namespace

Result<DialogAnswer> await_dialog(CommandScope& scope, Shell& shell, const DialogRequest& request) {
  return await_choice<DialogAnswer>(scope, [&](auto done) { shell.open_dialog(request, done); });
}

Result<PickedPaths> await_picked_files(CommandScope& scope, Shell& shell, bool photos) {
  return await_choice<PickedPaths>(scope, [&](auto done) { shell.open_file_picker(photos, done); });
}

}  // namespace korvel::app

#pragma once

// A waiting command's wait for a dialog's answer. The shell opens the dialog and hands the answer
// back whenever the user gives it; the command meanwhile waits as a task wait of its scope, so it
// holds no worker, and the scope's end (the command's or the application's) ends the wait with
// the scope's text. A dialog whose wait has ended is left to the user, its answer going nowhere,
// until the shell closes it (kDialogAnswerLimit, or the application's end).

#include "app/shell/shell.h"
#include "core/result/result.h"

namespace korvel::app {

class WaitingCommandScope;

Result<DialogAnswer> await_dialog(WaitingCommandScope& scope, Shell& shell,
                                  const DialogRequest& request);
Result<PickedPaths> await_picked_files(WaitingCommandScope& scope, Shell& shell, bool photos);

}  // namespace korvel::app

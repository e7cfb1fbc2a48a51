#pragma once

// Removing a file where the process ends at once: by its name beneath the folder it was
// registered in, as Folder::remove does, with nothing that takes a lock or memory. On Linux that
// is a signal handler, so only async-signal-safe calls are made; on Windows the end is handed to
// a console control handler, which runs on a thread of its own the system starts for it, while
// the program's other threads go on: the removal there is an ordinary call on that thread,
// made before the handler lets the process end. It opens the name beneath the folder's handle to
// delete it on close, a link removed itself and never followed; a file another program holds
// without delete sharing stays. An end that runs no handler (SIGKILL, TerminateProcess) removes
// nothing: the next run's sweep of ended runs' files removes it (run_temporary.h).

#include <cstddef>

#include "core/files/folder.h"
#include "core/files/path_name.h"

namespace korvel::files {

// A file to remove at the end: the folder's handle and the name, kept where the end's handler
// reads them without converting anything. The folder must outlive it (the holder keeps the
// Folder it was set from).
class RemovalAtSignal {
 public:
  // The longest name kept, in the units the system names a file by: bytes of UTF-8 on Linux,
  // UTF-16 units on Windows (whose body converts the name when it is set, never in the handler).
  // Both systems' own names end at 255 such units.
  static constexpr std::size_t kNameUnits = 255;

  // Records `name` in `folder`; false (nothing recorded) when the name is longer than
  // kNameUnits in the system's units.
  bool set(const Folder& folder, const Name& name) noexcept;
  // Removes the recorded file; a failure is ignored, as nothing can be said from a handler.
  void remove_now() const noexcept;

 private:
  NativeHandle folder_;
  // The name in the body's units and its end mark: room for the widest unit, two bytes.
  alignas(char16_t) unsigned char name_[(kNameUnits + 1) * sizeof(char16_t)] = {};
};

}  // namespace korvel::files

#pragma once

// Removing a file from a signal handler, when the process ends at once: by its name beneath the
// folder it was registered in, as Folder::remove does, with nothing but async-signal-safe calls.

#include <cstddef>

#include "core/files/folder.h"
#include "core/files/path_name.h"

namespace korvel::files {

// A file to remove at a signal: the folder's handle and the name, kept where a handler reads them.
// The folder must outlive it (the holder keeps the Folder it was set from).
class RemovalAtSignal {
 public:
  static constexpr std::size_t kNameBytes = 256;

  // Records `name` in `folder`; false (nothing recorded) when the name is too long to keep.
  bool set(const Folder& folder, const Name& name) noexcept;
  // Removes the recorded file; a failure is ignored, as nothing can be said from a handler.
  void remove_now() const noexcept;

 private:
  NativeHandle folder_;
  char name_[kNameBytes] = {};
};

}  // namespace korvel::files

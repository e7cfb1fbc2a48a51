#pragma once

// A file a command is still writing (a program image staged beside its target) that no end of the
// command may leave behind: it is removed when the guard goes out of scope unless it was finished,
// and when a second signal ends the process at once, from the signal handler before the program
// ends. It is the one way a command registers a partial file. The file is removed by its name
// beneath the folder opened when it was registered, so a folder swapped in meanwhile loses nothing.

#include <filesystem>
#include <optional>

#include "core/files/folder.h"
#include "core/files/path_name.h"

namespace korvel::scope {

class PartialFile {
 public:
  // Registers `path`, which the command is about to write. A name too long to be kept where a
  // signal handler reaches it is still removed when the guard goes out of scope.
  explicit PartialFile(const std::filesystem::path& path);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // The file is whole and has been moved into place (or kept): nothing is removed any more.
  void finished();

  struct Place {
    files::Folder folder;
    files::Name name;
  };

 private:
  std::optional<Place> place_;
  int slot_ = -1;
  bool finished_ = false;
};

// Removes the partial files of live guards, from a signal handler (async-signal-safe).
void remove_partial_files_now();

}  // namespace korvel::scope

#pragma once

// A file a command is still writing (a program image staged beside its target) that no end of the
// command may leave behind: it is removed when the guard goes out of scope unless it was finished,
// and when a second signal ends the process at once, from the signal handler before the program
// ends. It is the one way a command registers a partial file.

#include <filesystem>

namespace korvel::scope {

class PartialFile {
 public:
  // Registers `path`, which the command is about to write. A path too long to be kept where a
  // signal handler reaches it is still removed when the guard goes out of scope.
  explicit PartialFile(const std::filesystem::path& path);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // The file is whole and has been moved into place (or kept): nothing is removed any more.
  void finished();

 private:
  std::filesystem::path path_;
  int slot_ = -1;
  bool finished_ = false;
};

// Removes the partial files of live guards, from a signal handler (async-signal-safe).
void remove_partial_files_now();

}  // namespace korvel::scope

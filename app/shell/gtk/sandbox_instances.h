#pragma once

// The web engine's sandbox makes a folder for each process it starts in the runtime folder
// (".flatpak/webkit-{pid}-{n}", with the process's details) and leaves it after the process ends.
// At the program's end, once the window shell and its engine processes have ended, this run's
// are removed: those named with this process's id, through the file door (never through a link,
// never one another account made). At a window's start, those of runs whose process no longer
// runs (killed before their end) are removed the same way; a running process's, another
// program's, and any name not of that form are left as they are.

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::app::engine {

// Removes this run's folders below `runtime_folder`/.flatpak; the words of each that could not go.
std::vector<std::string> remove_this_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder);

// Removes the folders below `runtime_folder`/.flatpak of runs whose process is gone; the words
// of each that could not go.
std::vector<std::string> remove_ended_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder);

}  // namespace korvel::app::engine

#pragma once

// The web engine's sandbox makes a folder for each process it starts in the runtime folder
// (".flatpak/webkit-{pid}-{n}", with the process's details) and leaves it after the process ends.
// At the program's end, once the window shell and its engine processes have ended, this run's
// are removed: those named with this process's id, through the file door (never through a link,
// never one another account made); any other run's or program's are left as they are.

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::app::engine {

// Removes this run's folders below `runtime_folder`/.flatpak; the words of each that could not go.
std::vector<std::string> remove_this_runs_sandbox_folders(
    const std::filesystem::path& runtime_folder);

}  // namespace korvel::app::engine

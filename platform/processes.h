#pragma once

// The processes of this machine, as far as this account may see them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string program;    // the first argument as the process was started
  std::string name;       // the name the system keeps for it (at most 15 bytes on Linux)
  std::string arguments;  // every argument, joined by blanks
  // The program file the process runs; none when this account may not see it.
  std::optional<std::string> executable{};
};

// Every process other than this one that has arguments (kernel threads have none), in process
// id order. Processes that end or hide while being read are left out.
std::vector<ProcessEntry> list_processes();

bool process_exists(std::uint32_t pid);

// Where the process runs; none when that cannot be read.
std::optional<std::string> process_working_dir(std::uint32_t pid);

}  // namespace korvel::platform

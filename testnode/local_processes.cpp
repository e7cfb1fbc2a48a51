/*
 * Answers questions about a process from its /proc/<pid> entry, so each answer holds only for the
 * moment of the call.
 */
#include "testnode/local_processes.h"

#include <filesystem>
#include <system_error>

namespace korvel::testnode {

namespace {

std::filesystem::path proc_entry(std::uint32_t pid) {
  return std::filesystem::path("/proc") / std::to_string(pid);
}

}  // namespace

bool process_exists(std::uint32_t pid) {
  std::error_code ec;
  return pid != 0 && std::filesystem::is_directory(proc_entry(pid), ec);
}

std::optional<std::string> process_working_dir(std::uint32_t pid) {
  std::error_code ec;
  // The link cannot be read once the process is gone, or without permission to inspect it.
  std::filesystem::path cwd = std::filesystem::read_symlink(proc_entry(pid) / "cwd", ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

}  // namespace korvel::testnode

// The names a program's stages are given and known by, and what a stage holds, whatever the
// system.

#include <fmt/format.h>

#include <array>
#include <string>

#include "core/secure_random.h"
#include "platform/local_boundary/detail/stage_names.h"
#include "platform/local_boundary/place_program.h"

namespace korvel::platform::local_boundary::detail {
namespace {

std::string random_name_part() {
  std::array<std::uint8_t, 6> bytes{};
  crypto::random_bytes(bytes);
  std::string text;
  for (std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

}  // namespace

std::filesystem::path stage_path(const std::filesystem::path& target,
                                 const files::RunIdentity& run) {
  std::filesystem::path path = target;
  path += fmt::format(".new-{}-{}", files::run_text(run), random_name_part());
  return path;
}

std::optional<files::RunIdentity> stage_owner(std::string_view name, std::string_view target_name) {
  const std::string prefix = std::string(target_name) + ".new-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  return files::run_of_text(name.substr(0, dash));
}

bool stage_of_an_ended_run(std::string_view name, std::string_view target_name) {
  const auto run = stage_owner(name, target_name);
  if (!run) return false;
  // This run's own stage stays; one of an earlier run that had this process's id has ended.
  const files::RunIdentity me = files::this_run();
  if (run->pid == me.pid && (!run->start || run->start == me.start)) return false;
  return files::run_has_ended(*run);
}

std::filesystem::path moved_aside_path(const std::filesystem::path& target, std::uint64_t ticks) {
  std::filesystem::path path = target;
  path += fmt::format(".old-{}", ticks);
  return path;
}

bool is_moved_aside(std::string_view name, std::string_view target_name) {
  const std::string prefix = std::string(target_name) + ".old-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  name.remove_prefix(prefix.size());
  return name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace korvel::platform::local_boundary::detail

namespace korvel::platform::local_boundary {

StagedProgram::StagedProgram(files::UniqueFd file, std::filesystem::path path,
                             std::filesystem::path target, files::FileIdentity identity)
    : file_(std::move(file)),
      path_(std::move(path)),
      target_(std::move(target)),
      identity_(identity) {}

StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      identity_(other.identity_),
      placed_(other.placed_) {
  other.placed_ = true;
}

}  // namespace korvel::platform::local_boundary

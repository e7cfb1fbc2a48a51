#include "core/files/owner_only_file.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace korvel::files {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target, ProcessId process) {
  std::filesystem::path temporary = target;
  temporary += "." + std::to_string(process.number()) + std::string(kTemporarySuffix);
  return temporary;
}

std::optional<ProcessId> temporary_owner(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_prefix(target_name.size());
  name.remove_suffix(kTemporarySuffix.size());
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  name.remove_prefix(1);
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return ProcessId(pid);
}

}  // namespace korvel::files

#pragma once

// `korvel update`: this program replaced by the signed command-line release for its platform,
// never by an older one.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/result/result.h"

namespace korvel::update {

struct SelfUpdateRequest {
  std::string manifest_url;
  std::optional<std::string> token;
  bool dry_run = false;
  std::string running_version;
  // The program file to replace; none: the running program.
  std::optional<std::filesystem::path> target;
};

// Blocking. Every outcome but a replacement leaves the disk untouched.
Status<> run_cli_self_update(const SelfUpdateRequest& request, std::ostream& out);

}  // namespace korvel::update

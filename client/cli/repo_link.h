#pragma once

// The repository a project links to, as a user types it: "github:owner/name", "owner/name",
// "azure-devops:org/project/repo" or "ado:org/project/repo".

#include <string_view>

#include "core/result/result.h"
#include "protocol/projects.h"

namespace korvel::cli {

// Trimmed of blanks; "unknown host '{}': ..." for another prefix, "'{}' is not a repository link"
// for a path of the wrong number of parts or with an empty one.
Result<proto::ProjectRepoLink> parse_repo_link(std::string_view text);

}  // namespace korvel::cli

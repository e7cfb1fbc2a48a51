/*
 * Turns a typed repository link into a host and path, and reuses that parser to check option
 * values. The host before the first colon sets how many path parts are required.
 */
#include "client/cli/repo_link.h"

#include <fmt/format.h>

#include "client/cli/value_rules.h"
#include "core/text_trim.h"

namespace korvel::cli {

Result<proto::ProjectRepoLink> parse_repo_link(std::string_view text) {
  const std::string_view link = trim_ascii_space(text);
  proto::ProjectRepoLink parsed{.host = proto::RepoHost::Github, .repo = {}};
  std::string_view path = link;
  std::size_t needed = 2;
  if (const auto colon = link.find(':'); colon != std::string_view::npos) {
    const std::string_view host = link.substr(0, colon);
    path = link.substr(colon + 1);
    if (host == "azure-devops" || host == "ado") {
      parsed.host = proto::RepoHost::AzureDevops;
      needed = 3;
    } else if (host != "github") {
      return Error{fmt::format(
          "unknown host '{}': use github:owner/name or azure-devops:org/project/repo", host)};
    }
  }
  std::size_t segments = 1;
  bool empty_segment = false;
  std::size_t start = 0;
  // Runs one step past the end so the last part is closed like the others: "a/" counts two parts,
  // the second one empty, and an empty path counts one empty part.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i == start) empty_segment = true;
      if (i < path.size()) ++segments;
      start = i + 1;
    }
  }
  if (segments != needed || empty_segment) {
    return Error{fmt::format("'{}' is not a repository link", link)};
  }
  parsed.repo = std::string(path);
  return parsed;
}

namespace {

// Parses only to validate. The value keeps the text as typed, outer blanks included, so code that
// needs host and path must parse it again.
Result<Value, std::string> repo_link_value(std::string_view text) {
  auto link = parse_repo_link(text);
  if (!link) return std::move(link.error().message);
  return Value(std::string(text));
}

}  // namespace

constinit const ValueKind repo_link_kind = kinds::own(repo_link_value, ValueType::Text);

}  // namespace korvel::cli

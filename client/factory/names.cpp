/*
 * Turns what a person types into a record, an id, an enum value or a user name, or into an error
 * that tells what is wrong. Projects, boards and nodes are tried as a whole UUID before a name;
 * cards go by id prefix, acceptance checks by number, text or id prefix. Where names or prefixes
 * can fit several records, all matches are collected and exactly one is accepted, so list order
 * never picks a winner. Returned pointers lead into the caller's records and last only as long as
 * those.
 */
#include "client/factory/names.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel::factory {

namespace {

constexpr std::string_view kSharedFactoryUser = "korvel-factory";
constexpr std::string_view kFactoryUserPrefix = "korvel-factory-";
constexpr std::size_t kMaxFactoryUserSuffix = 16;
constexpr std::size_t kMinIdPrefix = 4;

// Accepts 1 to 16 characters with dashes only inside: "team-1" passes, "-team" and "team-" do not.
// The empty check must come first, because front() and back() need a character.
bool is_user_suffix(std::string_view suffix) {
  if (suffix.empty() || suffix.size() > kMaxFactoryUserSuffix) return false;
  if (suffix.front() == '-' || suffix.back() == '-') return false;
  for (const char c : suffix) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The number a check reference gives when it is one: digits with an optional "+", within 64 bits.
std::optional<std::uint64_t> check_number(std::string_view text) {
  // std::from_chars does not take a plus sign, so one is removed here. "+3" gives 3, while "++3"
  // fails the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits too large for 64 bits, such as 18446744073709551616, count as no number;
  // resolve_acceptance_check then tries them as text or id.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

Result<const proto::FactoryProject*> resolve_factory_project_by_name(
    std::span<const proto::FactoryProject> projects, std::string_view text) {
  const std::string wanted = trim_white_space(text);
  // Text that parses as a UUID is never tried as a name, so an unknown id fails at once.
  if (auto id = json::parse_uuid(wanted)) {
    for (const auto& project : projects) {
      if (project.id == *id) return &project;
    }
    return Error{fmt::format("no factory project {}", json::to_string(*id))};
  }
  std::vector<const proto::FactoryProject*> found;
  for (const auto& project : projects) {
    if (equal_ignoring_ascii_case(project.name, wanted)) found.push_back(&project);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    return Error{
        fmt::format("no factory project named '{}'; `korvel factory projects` lists them", wanted)};
  }
  return Error{fmt::format("several factory projects are named '{}'; use its id", wanted)};
}

Result<const proto::FactoryProjectBoard*> resolve_factory_board_by_name(
    std::span<const proto::FactoryProjectBoard> boards, const proto::FactoryProject& project,
    std::string_view text) {
  const std::string wanted = trim_white_space(text);
  if (auto id = json::parse_uuid(wanted)) {
    for (const auto& board : boards) {
      // The project is compared as well, so the id of another project's board is refused like an
      // unknown one.
      if (board.id == *id && board.project_id == project.id) return &board;
    }
    return Error{fmt::format("no board {} on {}", json::to_string(*id), project.name)};
  }
  std::vector<const proto::FactoryProjectBoard*> found;
  for (const auto& board : boards) {
    if (board.project_id == project.id && equal_ignoring_ascii_case(board.name, wanted)) {
      found.push_back(&board);
    }
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return Error{fmt::format("{} has no board named '{}'", project.name, wanted)};
  return Error{fmt::format("{} has several boards named '{}'; use its id", project.name, wanted)};
}

Result<const proto::FactoryCard*> resolve_card_by_id_prefix(
    std::span<const proto::FactoryCard> cards, std::string_view text) {
  // Id texts are lowercase, so a prefix typed in capitals is lowered before the comparison. It is
  // matched against the hyphenated form: beyond 8 characters it needs the hyphen too.
  const std::string prefix = ascii_lower(trim_white_space(text));
  // Counted after trimming, so spaces around a short prefix do not help it pass.
  if (prefix.size() < kMinIdPrefix) return Error{"give at least 4 characters of the card id"};
  std::vector<const proto::FactoryCard*> found;
  for (const auto& card : cards) {
    if (json::to_string(card.id).starts_with(prefix)) found.push_back(&card);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return Error{fmt::format("no card id starts with '{}'", prefix)};
  return Error{fmt::format("'{}' matches several cards; give more of the id", prefix)};
}

Result<json::Uuid> resolve_cluster_node_by_name(const proto::ClusterInfo& cluster,
                                                std::string_view text) {
  const std::string wanted = trim_white_space(text);
  // A whole id is returned as it stands, without checking that the cluster has such a node.
  if (auto id = json::parse_uuid(wanted)) return *id;
  struct Candidate {
    json::Uuid id;
    const std::optional<std::string>* name;
  };
  // The answering node is kept apart from its peers in the record, so it is added here to be found
  // in the same way. The name pointers refer into `cluster`.
  std::vector<Candidate> nodes{{cluster.node_id, &cluster.display_name}};
  for (const auto& peer : cluster.peers) nodes.push_back({peer.id, &peer.display_name});
  const std::string lower = unicode_lower(wanted);
  std::vector<json::Uuid> found;
  for (const auto& node : nodes) {
    if (*node.name && unicode_lower(**node.name) == lower) found.push_back(node.id);
  }
  // An id prefix counts only when no display name matches, so a node can be named by a text
  // that happens to begin another node's id.
  if (found.empty()) {
    for (const auto& node : nodes) {
      // There is no minimum length as for cards: a single character is enough when it begins just
      // one node's id.
      if (json::to_string(node.id).starts_with(lower)) found.push_back(node.id);
    }
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return Error{fmt::format("no node named {} in this cluster", wanted)};
  return Error{fmt::format("{} matches more than one node; use the node id", wanted)};
}

Result<proto::FactoryColumn> parse_factory_column(std::string_view text) {
  std::string word;
  for (const char c : ascii_lower(trim_white_space(text))) {
    // Keeping only the letters makes "In Progress", "in-progress" and "in_progress" the same word,
    // "inprogress".
    if (c >= 'a' && c <= 'z') word += c;
  }
  using C = proto::FactoryColumn;
  if (word == "backlog") return C::Backlog;
  if (word == "ready") return C::Ready;
  if (word == "inprogress" || word == "working") return C::InProgress;
  if (word == "review") return C::Review;
  if (word == "done") return C::Done;
  if (word == "blocked") return C::Blocked;
  return Error{fmt::format(
      "'{}' is not a column: backlog, ready, in-progress, review, done or blocked", text)};
}

Result<proto::FactoryColumn> parse_new_card_column(std::string_view text) {
  auto column = parse_factory_column(text);
  if (!column) return column;
  if (*column != proto::FactoryColumn::Backlog && *column != proto::FactoryColumn::Ready) {
    return Error{"a new card goes into backlog or ready"};
  }
  return column;
}

// Checks the name exactly as given, with no trimming or lowercasing. The prefix with nothing after
// it is refused, since its suffix is empty.
bool is_factory_user_name(std::string_view name) {
  if (name == kSharedFactoryUser) return true;
  return name.starts_with(kFactoryUserPrefix) &&
         is_user_suffix(name.substr(kFactoryUserPrefix.size()));
}

// Takes the suffix alone: " Build1 " becomes "korvel-factory-build1".
std::optional<std::string> factory_user_name_from(std::string_view text) {
  const std::string suffix = ascii_lower(trim_white_space(text));
  if (!is_user_suffix(suffix)) return std::nullopt;
  return std::string(kFactoryUserPrefix) + suffix;
}

Result<std::string> resolve_factory_user_name(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  // Full names must be tried first. "korvel-factory" is itself a valid suffix of 14 characters and
  // would otherwise become "korvel-factory-korvel-factory".
  if (is_factory_user_name(trimmed)) return trimmed;
  if (auto name = factory_user_name_from(trimmed)) return std::move(*name);
  return Error{fmt::format(
      "'{}' is not a factory user or a valid name (1 to 16 lowercase letters, digits or dashes)",
      trimmed)};
}

Result<proto::AgentProvider> parse_agent_provider(std::string_view text) {
  const std::string word = trim_white_space(text);
  using P = proto::AgentProvider;
  // Case matters here, unlike for columns: "Claude" is refused.
  if (word == "claude") return P::Claude;
  if (word == "codex") return P::Codex;
  if (word == "opencode") return P::OpenCode;
  if (word == "openrouter") return P::OpenRouter;
  return Error{
      fmt::format("'{}' is not a provider: use claude, codex, opencode or openrouter", text)};
}

std::string project_runs_as_text(const proto::FactoryProject& project) {
  const bool folder =
      std::holds_alternative<proto::FactoryProjectSource::Folder>(project.source.value);
  const auto& user = project.runner.run_as_user;
  // The text in parentheses is for display and is not an account name, so the result cannot be
  // used as a user name without a check.
  if (!user) return folder ? "(session user)" : std::string(kSharedFactoryUser);
  // A forge project's agents never run as an account outside the factory's own.
  if (folder || is_factory_user_name(*user)) return *user;
  return std::string(kSharedFactoryUser);
}

std::optional<proto::FactoryHolder> caller_holder_from_ids(std::optional<json::Uuid> agent_id,
                                                           std::optional<json::Uuid> session_id) {
  // The agent wins when both ids are given; with neither there is no holder.
  if (agent_id) return proto::FactoryHolder{proto::FactoryHolder::Agent{*agent_id}};
  if (session_id) return proto::FactoryHolder{proto::FactoryHolder::Session{*session_id}};
  return std::nullopt;
}

Result<const proto::FactoryAcceptanceCheck*> resolve_acceptance_check(
    const proto::FactoryCard& goal, std::string_view text) {
  const std::string wanted = trim_white_space(text);
  const auto& checks = goal.acceptance;
  // A number is always a position, even when it could begin an id: "1234" asks for check 1234 and
  // fails on a shorter list without trying ids.
  if (auto n = check_number(wanted)) {
    // Check 1 is at index 0. Zero is refused before the subtraction, which would wrap around.
    if (*n >= 1 && *n <= checks.size()) return &checks[*n - 1];
    return Error{
        fmt::format("the goal has {} acceptance checks; there is no check {}", checks.size(), *n)};
  }
  const std::string lower = unicode_lower(wanted);
  std::vector<const proto::FactoryAcceptanceCheck*> found;
  for (const auto& check : checks) {
    const bool by_text = trim_white_space(check.text) == wanted;
    // The text must match in case, while the id prefix may be typed in capitals. The minimum
    // length keeps empty or very short text from matching ids.
    const bool by_id = lower.size() >= kMinIdPrefix && json::to_string(check.id).starts_with(lower);
    // One test for both ways, so a check that fits by text and by id is added once and does not
    // look ambiguous.
    if (by_text || by_id) found.push_back(&check);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return Error{fmt::format("the goal has no acceptance check '{}'", wanted)};
  return Error{fmt::format("'{}' names more than one acceptance check; use its number", wanted)};
}

}  // namespace korvel::factory

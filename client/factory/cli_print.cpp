/*
 * Writes boards, goals, config files and user sign-in states as plain text for the command line.
 * FactoryBoardPrinter indexes cards and runs once in its constructor, and print then walks one
 * board column by column, with print_card_lines writing a card, its run and its parts.
 * print_factory_goal shows a single goal in full, and the remaining functions turn one record or a
 * list into text. The indexes keep pointers into the caller's cards, snapshots and boards, so
 * those must outlive the printer and ProjectBoards.
 */
#include "client/factory/cli_print.h"

#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/factory/card_list.h"
#include "client/factory/card_text.h"
#include "client/factory/file_label.h"
#include "client/factory/goals.h"
#include "client/factory/project_summary.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "protocol/json/uuid.h"

namespace korvel::factory {

namespace {

constexpr std::size_t kBoardTitleChars = 70;
constexpr std::size_t kPartTitleChars = 60;
constexpr std::size_t kNoteChars = 60;
constexpr std::size_t kCaptionChars = 60;
constexpr std::size_t kScriptHashShown = 12;
// Equals the width of the PATH column in print_factory_files; change both together or the table
// loses its alignment.
constexpr std::size_t kFilePathChars = 48;
// As wide as what precedes a title in print_card_lines: 6 blanks, 8 id characters and 2 blanks.
constexpr std::string_view kRunIndent = "                ";

using proto::FactoryColumn;

// The board prints just the columns named here, in this order, so a new column has to be added to
// be seen. The order agrees with column_order in the card listing.
constexpr std::array<FactoryColumn, 6> kDisplayOrder{
    FactoryColumn::Backlog, FactoryColumn::Ready,   FactoryColumn::InProgress,
    FactoryColumn::Review,  FactoryColumn::Blocked, FactoryColumn::Done};

// Applied to stored text right before it is written. Where a text is also shortened, the cut comes
// first, so limits count characters as stored.
std::string safe(std::string_view text) {
  return one_line_text(text);
}

// The result carries its own two leading blanks, so callers append it without a separator even
// when there is no tier.
std::string tier_suffix(const std::optional<proto::FactoryTier>& tier) {
  return tier ? "  " + tier_text(*tier) : std::string();
}

// The first line, a carriage return before its end dropped.
std::string_view first_line(std::string_view text) {
  // Without a newline, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Turns the goal fields into a suffix: parts "2/5", tier "T2" and needs_you 1 give "  [2/5 parts,
// T2, needs you 1]". A field that is absent or of another JSON kind is skipped, and with no pieces
// left there are no brackets either.
std::string badge_of(const json::Object& fields) {
  std::vector<std::string> pieces;
  if (const json::Value* parts = fields.find("parts");
      parts && parts->kind() == json::Kind::String) {
    pieces.push_back(fmt::format("{} parts", parts->as_string()));
  }
  if (const json::Value* tier = fields.find("tier"); tier && tier->kind() == json::Kind::String) {
    pieces.emplace_back(tier->as_string());
  }
  if (const json::Value* needs = fields.find("needs_you");
      needs && needs->kind() == json::Kind::U64) {
    pieces.push_back(fmt::format("needs you {}", needs->as_u64()));
  }
  if (pieces.empty()) return {};
  return fmt::format("  [{}]", fmt::join(pieces, ", "));
}

std::string step_tag(const proto::FactoryCard& card) {
  if (!is_owner_step(card)) return {};
  return card.step_script ? "  [your step, script]" : "  [your step]";
}

using BoardIndex = FactoryBoardPrinter::Index;

// Groups live parts under their goal and maps run ids to items. If a run id occurs in several
// snapshots, the first one stays.
BoardIndex index_board(std::span<const proto::FactoryCard> cards,
                       std::span<const proto::FactorySnapshot> snapshots) {
  BoardIndex index;
  for (const auto& card : cards) {
    if (card.parent_id && !card.removed) index.parts[*card.parent_id].push_back(&card);
  }
  // Sorted once here, so print_card_lines can list the parts as they come.
  for (auto& [goal, parts] : index.parts) std::sort(parts.begin(), parts.end(), goal_part_before);
  for (const auto& snapshot : snapshots) {
    for (const auto& item : snapshot.items) index.runs.try_emplace(item.id, &item);
  }
  return index;
}

std::string without_trailing_blanks(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// Writes the card's main line and then, indented below it, whatever its run, script, stage
// settings and parts have to show. `column` is the one being printed and decides which of these
// appear.
void print_card_lines(std::ostream& out, const proto::FactoryCard& card, FactoryColumn column,
                      const BoardIndex& index) {
  // A shared empty list lets `parts` bind by reference in both cases, without copying the vector.
  static const std::vector<const proto::FactoryCard*> kNoParts;
  const auto found_parts = index.parts.find(card.id);
  const auto& parts = found_parts == index.parts.end() ? kNoParts : found_parts->second;
  std::string note;
  // The note appears only for cards in Review or Blocked, and only its first line, cut to 60
  // characters.
  if ((column == FactoryColumn::Review || column == FactoryColumn::Blocked) && card.note) {
    note = "  - " + safe(truncate_with_ellipsis(first_line(*card.note), kNoteChars));
  }
  out << "      " << short_card_id(card.id) << "  "
      << safe(truncate_with_ellipsis(card.title, kBoardTitleChars))
      << (card.hold ? "  [taken]" : "") << badge_of(goal_summary_fields_of_parts(card, parts))
      << note << '\n';

  const proto::FactoryItem* run = nullptr;
  if (card.run_id) {
    const auto found_run = index.runs.find(*card.run_id);
    // A run id without an item in the snapshots leaves `run` null, and the run lines below are
    // skipped.
    if (found_run != index.runs.end()) run = found_run->second;
  }
  if (run && run->pull_url) out << kRunIndent << safe(*run->pull_url) << '\n';
  if (card.step_script) {
    out << kRunIndent << "script sha256 "
        << safe(card.step_script->sha256.substr(0, kScriptHashShown))
        << " (korvel factory step show " << short_card_id(card.id) << ")\n";
  }
  if (!card.stages.empty()) {
    out << kRunIndent << "stages: " << safe(card_stage_modes_text(card.stages)) << '\n';
  }
  if (run) {
    // Stage lines are dropped for done cards, but the pull request link and the evidence are still
    // printed.
    if (column != FactoryColumn::Done && !run->stages.empty()) {
      out << kRunIndent
          << "run: " << safe(fmt::format("{}", fmt::join(run_stage_lines(*run), ", "))) << '\n';
    }
    for (const auto& evidence : run->evidence) {
      const char* kind =
          evidence.kind == proto::FactoryEvidenceKind::Image ? "screenshot" : "recording";
      // An empty caption would leave the two separating blanks at the end of the line.
      out << without_trailing_blanks(
                 fmt::format("{}{}: {}  {}", kRunIndent, kind, safe(evidence.path),
                             safe(truncate_with_ellipsis(evidence.caption, kCaptionChars))))
          << '\n';
    }
  }
  // Parts of a done goal are not listed here, and print also passes over them while their goal is
  // live, so they don't appear on the board.
  if (column == FactoryColumn::Done) return;
  for (const proto::FactoryCard* part : parts) {
    // The longest column name, "In progress", has 11 characters, so a width of 12 keeps the part
    // titles aligned.
    out << "        " << short_card_id(part->id) << "  "
        << fmt::format("{:<12}", column_view_text(part->column)) << ' '
        << safe(truncate_with_ellipsis(part->title, kPartTitleChars)) << step_tag(*part) << '\n';
  }
}

std::string_view file_kind_text(proto::FactoryFileKind kind) {
  using K = proto::FactoryFileKind;
  // There is no default label, so a compiler with switch warnings on can point out a new kind that
  // lacks a text. Values outside the enum fall through to "other".
  switch (kind) {
    case K::Settings:
      return "settings";
    case K::Rules:
      return "rules";
    case K::Risk:
      return "risk";
    case K::Roster:
      return "roster";
    case K::OrgRules:
      return "org rules";
    case K::Role:
      return "role";
    case K::Instructions:
      return "instructions";
    case K::Agent:
      return "agent";
    case K::Other:
      return "other";
  }
  return "other";
}

std::string_view file_save_text(proto::FactoryFileSave save) {
  using S = proto::FactoryFileSave;
  switch (save) {
    case S::Korvel:
      return "in Korvel";
    case S::Commit:
      return "commit";
    case S::PullRequest:
      return "pull request";
    case S::Branch:
      return "branch";
    case S::ReadOnly:
      return "read-only";
  }
  return "read-only";
}

// Both views refer to string literals in sign_in_of, so the struct can be copied and returned
// freely.
struct SignIn {
  std::string_view command;
  std::string_view hint;
};

SignIn sign_in_of(proto::AgentProvider provider) {
  using P = proto::AgentProvider;
  switch (provider) {
    case P::Claude:
      return {"claude auth login",
              "Open the link it prints and sign in with the Claude account that should pay for "
              "this user's runs."};
    case P::Codex:
      return {"codex login --device-auth",
              "Open the link it prints, enter the code and sign in with the ChatGPT account that "
              "should pay for this user's runs."};
    case P::OpenCode:
      return {"opencode auth login",
              "Pick the provider OpenCode should use and sign in with the account or key that "
              "should pay for this user's runs."};
    // Shares its command with OpenCode; only the hint tells the person which provider to pick.
    case P::OpenRouter:
      return {"opencode auth login",
              "Pick OpenRouter and paste this person's own OpenRouter key. A person's factory "
              "user never spends the node's key."};
  }
  return {};
}

}  // namespace

// `shown` limits the characters and `width` pads the cell. Padding never shortens, so the cell
// overflows if the text is longer than `width`.
std::string table_cell(std::string_view text, TableColumn column) {
  return fmt::format("{:<{}}", safe(truncate_with_ellipsis(text, column.shown)), column.width);
}

// Meant for display: two cards can share their first 8 characters, so don't use it as a key.
std::string short_card_id(const json::Uuid& id) {
  return json::to_string(id).substr(0, 8);
}

// live_ has to be complete before print runs, because a part may come before its goal in `cards`.
// Cards keep their given order within a board, which later settles ties of rank.
FactoryBoardPrinter::FactoryBoardPrinter(std::span<const proto::FactoryCard> cards,
                                         std::span<const proto::FactorySnapshot> snapshots)
    : index_(index_board(cards, snapshots)) {
  for (const auto& card : cards) {
    if (card.removed) continue;
    live_.insert(card.id);
    by_board_[card.board_id].push_back(&card);
  }
}

// Indexes everything for a single board. To print several boards, build one FactoryBoardPrinter
// and call print on it for each.
void print_factory_board(std::ostream& out, const proto::FactoryProjectBoard& board,
                         std::span<const proto::FactoryCard> cards,
                         std::span<const proto::FactorySnapshot> snapshots) {
  FactoryBoardPrinter(cards, snapshots).print(out, board);
}

void FactoryBoardPrinter::print(std::ostream& out, const proto::FactoryProjectBoard& board) const {
  if (board.link) {
    out << "  [" << safe(board.name) << "] issues of " << safe(board.link->repo) << '\n';
  } else {
    out << "  [" << safe(board.name) << "]\n";
  }
  const auto on_board = by_board_.find(board.id);
  // A board without live cards shows its heading alone.
  if (on_board == by_board_.end()) return;
  const BoardIndex& index = index_;
  for (FactoryColumn column : kDisplayOrder) {
    std::vector<const proto::FactoryCard*> shown;
    for (const proto::FactoryCard* card : on_board->second) {
      if (card->column != column) continue;
      // The parts of a live goal are listed under it.
      if (card->parent_id && live_.contains(*card->parent_id)) continue;
      shown.push_back(card);
    }
    if (shown.empty()) continue;
    // Ranks alone decide; cards with equal ranks stay in the order the constructor met them.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto* a, const auto* b) { return a->rank < b->rank; });
    out << "    " << column_view_text(column) << " (" << shown.size() << ")\n";
    std::size_t first = 0;
    if (column == FactoryColumn::Done && shown.size() > kDoneCardsShown) {
      // Skips the front of the sorted list, so the done cards with the highest ranks remain. The
      // heading above still counts all of them.
      first = shown.size() - kDoneCardsShown;
    }
    for (std::size_t i = first; i < shown.size(); ++i) {
      print_card_lines(out, *shown[i], column, index);
    }
  }
}

// Prints one goal in sections: heading, summary, acceptance checks, parts, open owner steps and
// findings. A section with nothing to show is left out together with its title.
void print_factory_goal(std::ostream& out, const proto::FactoryCard& goal,
                        std::span<const proto::FactoryCard> cards,
                        std::span<const proto::FactoryCardEntry> entries) {
  const auto parts = factory_goal_parts(goal, cards);
  out << short_card_id(goal.id) << "  " << safe(goal.title) << "  ["
      << column_view_text(goal.column) << ']' << tier_suffix(goal_tier(goal, parts)) << '\n';
  if (goal.summary) out << "  " << safe(*goal.summary) << '\n';
  if (!goal.acceptance.empty()) {
    const auto verdicts = latest_verdicts(goal, entries);
    out << "Acceptance checks:\n";
    std::size_t number = 0;
    for (const auto& check : goal.acceptance) {
      // Matched by check id, so a check without a verdict reads "not verified". `passed` is
      // dereferenced untested, which relies on latest_verdicts returning only entries that have it
      // set.
      const auto verdict = verdicts.find(check.id);
      const char* result = verdict == verdicts.end()  ? "not verified"
                           : *verdict->second->passed ? "passed"
                                                      : "failed";
      out << "  " << ++number << ". [" << result << "] " << safe(check.text);
      if (check.verify) out << "  (`" << safe(*check.verify) << "`)";
      out << '\n';
    }
  }
  std::vector<const proto::FactoryCard*> work;
  std::vector<const proto::FactoryCard*> steps;
  // Owner steps are kept apart from the other parts, and the finished ones are dropped below, so
  // "Waits on you" names just what is still open.
  for (const proto::FactoryCard* part : parts)
    (is_owner_step(*part) ? steps : work).push_back(part);
  if (!work.empty()) {
    out << "Parts:\n";
    for (const proto::FactoryCard* part : work) {
      out << "  " << short_card_id(part->id) << "  "
          << fmt::format("{:<12}", column_view_text(part->column)) << ' '
          << safe(truncate_with_ellipsis(part->title, kBoardTitleChars)) << tier_suffix(part->tier)
          << '\n';
    }
  }
  std::vector<const proto::FactoryCard*> waiting;
  for (const proto::FactoryCard* step : steps) {
    if (step->column != FactoryColumn::Done) waiting.push_back(step);
  }
  if (!waiting.empty()) {
    out << "Waits on you:\n";
    for (const proto::FactoryCard* step : waiting) {
      out << "  " << short_card_id(step->id) << "  " << safe(step->title) << '\n';
    }
  }
  // The findings are taken from the JSON view of the goal. `view` has to stay in scope, since
  // `findings` points into it.
  const json::Value view = render_factory_goal(goal, cards, entries);
  const json::Value* findings = view.as_object().find("findings");
  if (findings && findings->kind() == json::Kind::Array && !findings->as_array().empty()) {
    out << "Findings:\n";
    for (const json::Value& finding : findings->as_array()) {
      out << "  - "
          << (finding.kind() == json::Kind::String ? safe(finding.as_string()) : std::string())
          << '\n';
    }
  }
}

// Gives an owner step in full, with the whole id and the uncut script, and returns an error for
// any other card. A null project reads the same as one without an ops user.
Result<std::string> owner_step_text(const proto::FactoryCard& card,
                                    const proto::FactoryProject* project) {
  const std::string id = json::to_string(card.id);
  if (!is_owner_step(card)) return Error{fmt::format("card {} is not an owner step", id)};
  std::string text = fmt::format("{}\n{}\n\n{}\n\n", id, card.title, trim_white_space(card.body));
  if (card.note && !trim_white_space(*card.note).empty()) {
    text += fmt::format("Status: {}\n", *card.note);
  }
  // A pointer to an optional: the first test covers a missing project, the second an unset user,
  // and only then is the name read.
  const auto* ops = project ? &project->runner.ops_user : nullptr;
  if (ops && *ops) {
    text += fmt::format("Ops user: {}\n", **ops);
  } else {
    text +=
        "Ops user: none (set one with korvel factory project edit <project> --ops-user <user>)\n";
  }
  if (card.step_script) {
    text += fmt::format("Script (sha256 {}):\n{}\n", card.step_script->sha256,
                        card.step_script->script);
  } else {
    text += "The agent wrote no script for this step: do it by hand and mark it done.\n";
  }
  return text;
}

void print_factory_files(std::ostream& out, const std::optional<std::string>& repo,
                         const std::optional<std::string>& branch,
                         const std::optional<std::string>& error,
                         std::span<const proto::FactoryFileEntry> files) {
  if (repo) {
    if (branch) {
      out << "Repository: " << safe(*repo) << " (" << safe(*branch) << ")\n";
    } else {
      out << "Repository: " << safe(*repo) << '\n';
    }
  }
  // An unreadable repository does not end the output; the files that were passed in are still
  // listed.
  if (error) out << "The repository could not be read: " << safe(*error) << '\n';
  if (files.empty()) {
    out << "No config files.\n";
    return;
  }
  // The header and the rows use the same widths and must change together. The widest kind,
  // "instructions", has 12 characters and fits the 13.
  out << fmt::format("{:<13} {:<48} {:<7} {:>9}  SAVES AS\n", "KIND", "PATH", "EXISTS", "SIZE");
  for (const auto& entry : files) {
    out << fmt::format("{:<13} {:<48} {:<7} {:>9}  {}\n", file_kind_text(entry.kind),
                       safe(truncate_with_ellipsis(factory_file_label(entry.file), kFilePathChars)),
                       entry.exists ? "yes" : "no", entry.bytes, file_save_text(entry.save));
  }
}

// A CLI reported as not installed wins over a stored account. A provider with no CLI entry is not
// treated as uninstalled, and its account decides.
std::string factory_user_provider_status(const proto::FactoryUser& user,
                                         proto::AgentProvider provider) {
  for (const auto& cli : user.clis) {
    if (cli.provider == provider && !cli.installed) return "not installed";
  }
  const std::optional<proto::AgentAccount>* account = nullptr;
  switch (provider) {
    case proto::AgentProvider::Claude:
      account = &user.claude;
      break;
    case proto::AgentProvider::Codex:
      account = &user.codex;
      break;
    case proto::AgentProvider::OpenCode:
      account = &user.opencode;
      break;
    // OpenRouter has no account to look up here, so it ends as "not signed in"; its key state
    // comes from factory_user_openrouter_status.
    case proto::AgentProvider::OpenRouter:
      break;
  }
  if (account && *account) return (*account)->label;
  return "not signed in";
}

std::string factory_user_openrouter_status(const proto::FactoryUser& user) {
  if (user.openrouter_key) return "own key";
  // A user's own key is reported first. Without one, just the user with this exact name is shown
  // as using the node's key.
  return user.name == "korvel-factory" ? "node key" : "no key";
}

std::string_view agent_provider_label(proto::AgentProvider provider) {
  using P = proto::AgentProvider;
  switch (provider) {
    case P::Claude:
      return "Claude Code";
    case P::Codex:
      return "Codex";
    case P::OpenCode:
      return "OpenCode";
    case P::OpenRouter:
      return "OpenRouter";
  }
  return "Claude Code";
}

// For user "dev1" and Codex the command reads `sudo -iu dev1 codex login --device-auth`. The -i
// starts a login shell, so the tool runs with that user's home directory.
std::string factory_user_sign_in_text(std::string_view user, proto::AgentProvider provider) {
  const SignIn sign_in = sign_in_of(provider);
  return fmt::format(
      "On the node, sign {} in to {} as that user:\n\n    sudo -iu {} {}\n\n{}\nCheck it with "
      "`korvel factory users list`. In the app, Project settings > Runner > Sign in does the "
      "same.\n",
      user, agent_provider_label(provider), user, sign_in.command, sign_in.hint);
}

std::string pipeline_stages_text(std::span<const proto::FactoryStageDef> stages) {
  std::vector<std::string> lines;
  lines.reserve(stages.size());
  for (const auto& stage : stages) lines.push_back(stage_def_line(stage));
  return fmt::format("{}", fmt::join(lines, ", "));
}

// Nothing is filtered out. The pointers refer to the caller's projects and keep their order.
std::vector<const proto::FactoryProject*> projects_to_show(
    std::span<const proto::FactoryProject> projects) {
  std::vector<const proto::FactoryProject*> out;
  out.reserve(projects.size());
  for (const auto& project : projects) out.push_back(&project);
  return out;
}

// The temporary grouping is gone after the call, but the returned pointers refer to `boards`
// itself. For many projects, build one ProjectBoards and call of on it for each.
std::vector<const proto::FactoryProjectBoard*> boards_to_show(
    std::span<const proto::FactoryProjectBoard> boards, const proto::FactoryProject& project) {
  return ProjectBoards(boards).of(project);
}

ProjectBoards::ProjectBoards(std::span<const proto::FactoryProjectBoard> boards) {
  for (const auto& board : boards) {
    // Removed boards are dropped here, so `of` never returns them.
    if (!board.removed) by_project_[board.project_id].push_back(&board);
  }
}

std::vector<const proto::FactoryProjectBoard*> ProjectBoards::of(
    const proto::FactoryProject& project) const {
  const auto found = by_project_.find(project.id);
  if (found == by_project_.end()) return {};
  // Sorts a copy, because the method is const and the stored list keeps its order.
  std::vector<const proto::FactoryProjectBoard*> out = found->second;
  std::stable_sort(out.begin(), out.end(), [&project](const auto* a, const auto* b) {
    // The board whose id equals the project's id is the main one and comes first, whatever its
    // age; the others follow from oldest to newest.
    const bool a_main = a->id == project.id;
    const bool b_main = b->id == project.id;
    if (a_main != b_main) return a_main;
    return a->created_at < b->created_at;
  });
  return out;
}

}  // namespace korvel::factory

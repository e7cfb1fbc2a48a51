#pragma once

// What `korvel factory` prints for a terminal: one board with its columns and cards, one goal,
// an owner step, the config files of a Files tab, and the factory users' sign-in cells and
// instructions. Texts that come from the node are made safe for a terminal where they are put
// into a line; the printers only read records and write.

#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_cards.h"
#include "protocol/factory_records.h"
#include "protocol/sessions.h"

namespace korvel::factory {

// Done shows its newest cards only; its heading keeps the whole count.
inline constexpr std::size_t kDoneCardsShown = 10;

// A column of a table: its width, and how many characters of a text it shows (a longer text is
// shortened to that many, ending in "...").
struct TableColumn {
  std::size_t width;
  std::size_t shown;
};

// The text shortened for the column, made safe for a terminal and padded with spaces.
std::string table_cell(std::string_view text, TableColumn column);

// The first 8 characters of the id's lowercase hyphenated text.
std::string short_card_id(const json::Uuid& id);

// Prints the boards of one board reply: what a board's lines look up in the whole reply (each
// board's cards, the live cards, a goal's parts, a card's run) is found once, so the boards of
// a reply cost as much as its cards and not as much for each board. `cards` is every card of the
// reply, `snapshots` the nodes' factory snapshots; both must outlive the printer.
class FactoryBoardPrinter {
 public:
  FactoryBoardPrinter(std::span<const proto::FactoryCard> cards,
                      std::span<const proto::FactorySnapshot> snapshots);
  void print(std::ostream& out, const proto::FactoryProjectBoard& board) const;

  // What printing one card looks up on the whole reply.
  struct Index {
    std::map<json::Uuid, std::vector<const proto::FactoryCard*>> parts;  // live parts by goal
    std::map<json::Uuid, const proto::FactoryItem*> runs;                // the first item of an id
  };

 private:
  std::set<json::Uuid> live_;
  std::map<json::Uuid, std::vector<const proto::FactoryCard*>> by_board_;  // live, reply order
  Index index_;
};

// One board, as FactoryBoardPrinter prints it.
void print_factory_board(std::ostream& out, const proto::FactoryProjectBoard& board,
                         std::span<const proto::FactoryCard> cards,
                         std::span<const proto::FactorySnapshot> snapshots);

// `entries`: the goal's journal, then each part's, as for render_factory_goal.
void print_factory_goal(std::ostream& out, const proto::FactoryCard& goal,
                        std::span<const proto::FactoryCard> cards,
                        std::span<const proto::FactoryCardEntry> entries);

// The owner step as a person reads it before approving its script; refused for any other card.
Result<std::string> owner_step_text(const proto::FactoryCard& card,
                                    const proto::FactoryProject* project);

// The config files of one Files tab, with the repository they were read from.
void print_factory_files(std::ostream& out, const std::optional<std::string>& repo,
                         const std::optional<std::string>& branch,
                         const std::optional<std::string>& error,
                         std::span<const proto::FactoryFileEntry> files);

// The claude, codex or opencode cell of the users table.
std::string factory_user_provider_status(const proto::FactoryUser& user,
                                         proto::AgentProvider provider);
// The openrouter cell: "own key", "node key" for the node's shared user, else "no key".
std::string factory_user_openrouter_status(const proto::FactoryUser& user);

// How a person signs the factory user in to the provider on the node.
std::string factory_user_sign_in_text(std::string_view user, proto::AgentProvider provider);
// "Claude Code", "Codex", "OpenCode" or "OpenRouter".
std::string_view agent_provider_label(proto::AgentProvider provider);

// The project's pipeline stages as one line, ", " between them.
std::string pipeline_stages_text(std::span<const proto::FactoryStageDef> stages);

std::vector<const proto::FactoryProject*> projects_to_show(
    std::span<const proto::FactoryProject> projects);
// The project's main board first, then the others oldest first (ties keep the reply's order).
std::vector<const proto::FactoryProjectBoard*> boards_to_show(
    std::span<const proto::FactoryProjectBoard> boards, const proto::FactoryProject& project);

// boards_to_show for every project of a reply, its boards grouped by project once; `boards` must
// outlive it.
class ProjectBoards {
 public:
  explicit ProjectBoards(std::span<const proto::FactoryProjectBoard> boards);
  std::vector<const proto::FactoryProjectBoard*> of(const proto::FactoryProject& project) const;

 private:
  std::map<json::Uuid, std::vector<const proto::FactoryProjectBoard*>> by_project_;
};

}  // namespace korvel::factory

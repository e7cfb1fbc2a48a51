#pragma once

// The arguments of the card tools that change the board, read and checked before anything is
// sent.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/factory/stages.h"
#include "core/result/result.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::factory {

inline constexpr std::size_t kMaxCardTitleChars = 200;
inline constexpr std::size_t kMaxCardBodyBytes = 60000;
// The most earlier cards one card of a proposed project waits on, as the tool declares it.
inline constexpr std::size_t kMaxProposedCardDependencies = 10000;

struct AcceptanceCheckInput {
  std::string text;
  std::optional<std::string> verify;
  bool operator==(const AcceptanceCheckInput&) const = default;
};

// The requested changes of one card edit. Texts are kept exactly as sent: an empty one is given.
struct FactoryCardEdit {
  std::vector<std::string> add_labels{};
  std::vector<std::string> remove_labels{};
  std::vector<AcceptanceCheckInput> add_checks{};
  std::vector<std::string> remove_checks{};
  StageModes stages{};
  std::optional<std::string> title{};
  std::optional<std::string> body{};
  std::optional<std::string> run_as_user{};
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  bool operator==(const FactoryCardEdit&) const = default;
};

struct CardEditArgs {
  std::string card;
  FactoryCardEdit edit;
};

struct NewCardArgs {
  std::string project;
  std::string title;
  std::string body;
  bool operator==(const NewCardArgs&) const = default;
};

// A card with a fresh id on the project's main board (whose id is the project's), the title
// trimmed, the body as given, created and updated now, everything else empty.
proto::FactoryCard new_factory_card(const json::Uuid& project_id, std::string_view title,
                                    std::string body, proto::FactoryColumn column,
                                    proto::FactoryCardAuthor author);

// A card an agent files: a fresh id on the project's main board (which has the project's id),
// the title trimmed, the body as given, in `column`, created now by "agent", labelled proposed.
proto::FactoryCard new_agent_factory_card(const json::Uuid& project_id, std::string_view title,
                                          std::string body, proto::FactoryColumn column);

// A new card's title, already trimmed: at most kMaxCardTitleChars characters.
Status<> check_new_card_title(std::string_view title);

// The acceptance checks to add, each a {text, verify} object; a blank verify is none.
Result<std::vector<AcceptanceCheckInput>> acceptance_check_inputs(
    std::span<const json::Value> checks);

// Stage modes by stage id from an object of stage id to "auto", "on" or "off", as sent; null is
// none. The member whose name sorts first is judged first.
Result<StageModes> stage_modes_from_object(const json::Value& stages);

// The repository a proposal names; a bare name takes the owner of the project's own repository.
Result<std::string> proposal_repo(std::string repo, const proto::FactoryProject& project);

// The first cards of a proposed project, each a {title, body, depends_on} object; a depends_on
// past its bound is refused before its indexes are read.
Result<std::vector<proto::FactoryProposedCard>> proposed_cards(std::span<const json::Value> cards);

}  // namespace korvel::factory

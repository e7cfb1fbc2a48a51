#pragma once

// An edit of a factory card applied to a copy of the card as the board shows it; the copy is
// what gets saved, whole.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/factory/card_args.h"
#include "core/result/result.h"
#include "protocol/factory_records.h"

namespace korvel::factory {

inline constexpr std::size_t kMaxCheckChars = 300;
inline constexpr std::size_t kMaxCheckCommandChars = 300;
inline constexpr std::size_t kMaxChecks = 20;

Result<proto::FactoryCard> apply_factory_card_edit(const proto::FactoryCard& card,
                                                   const FactoryCardEdit& edit);

// References are resolved against the checks as they were before the edit.
Result<std::vector<proto::FactoryAcceptanceCheck>> edit_acceptance_checks(
    const proto::FactoryCard& card, std::span<const AcceptanceCheckInput> add,
    std::span<const std::string> remove);

// Removes every label equal to the text ignoring ASCII case; true when one was removed.
bool remove_label_ignoring_case(std::vector<std::string>& labels, std::string_view text);

// Empty → none (the project's setting); a factory user name as it is; anything else refused.
Result<std::optional<std::string>> normalize_card_run_as_user(std::string_view text);

}  // namespace korvel::factory

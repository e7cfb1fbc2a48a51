/*
 * Turns the raw JSON and texts of the card tools into typed cards, checks, stage modes,
 * repositories and proposed cards. The list readers stop at the first bad element and return its
 * error, so a caller gets a complete list or none. Limits on titles count characters, while the
 * limit on a body counts bytes. Some rules are left to the later edit step, such as the length of
 * a check and a stage given twice.
 */
#include "client/factory/card_args.h"

#include <fmt/format.h>

#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text_trim.h"
#include "protocol/codec/json_io.h"

namespace korvel::factory {

namespace {

// A member that is present and not null; none otherwise.
const json::Value* present_argument(const json::Value& arguments, std::string_view name) {
  const json::Value* v = tool_framework::tool_argument(arguments, name);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

Error must_be_string(std::string_view name) {
  return Error{fmt::format("{} must be a string", name)};
}

Result<AcceptanceCheckInput> check_input(const json::Value& element) {
  // A missing, null or blank text gives the same error, since the text is trimmed before it is
  // tested. A value of another type is told apart, so a number is reported as not being a string.
  const json::Value* text = present_argument(element, "text");
  if (text == nullptr) return Error{"each check needs a text"};
  if (text->kind() != json::Kind::String) return must_be_string("text");
  AcceptanceCheckInput out{trim_white_space(text->as_string()), std::nullopt};
  if (out.text.empty()) return Error{"each check needs a text"};
  if (const json::Value* verify = present_argument(element, "verify")) {
    if (verify->kind() != json::Kind::String) return must_be_string("verify");
    std::string command = trim_white_space(verify->as_string());
    if (!command.empty()) out.verify = std::move(command);
  }
  return out;
}

}  // namespace

proto::FactoryCard new_factory_card(const json::Uuid& project_id, std::string_view title,
                                    std::string body, proto::FactoryColumn column,
                                    proto::FactoryCardAuthor author) {
  proto::FactoryCard card;
  card.id = json::Uuid{crypto::random_uuid_bytes()};
  card.project_id = project_id;
  card.board_id = project_id;
  card.title = trim_white_space(title);
  card.body = std::move(body);
  card.column = column;
  card.author = std::move(author);
  card.created_at = tool_framework::utc_now();
  // Copied instead of reading the clock again, so a new card has two equal times.
  card.updated_at = card.created_at;
  return card;
}

proto::FactoryCard new_agent_factory_card(const json::Uuid& project_id, std::string_view title,
                                          std::string body, proto::FactoryColumn column) {
  // The author is left empty; the agent origin is carried by the label and by created_by.
  proto::FactoryCard card =
      new_factory_card(project_id, title, std::move(body), column, proto::FactoryCardAuthor{});
  card.labels = {"proposed"};
  card.created_by = proto::ClientIdentity{std::nullopt, std::nullopt, "agent", false};
  return card;
}

Status<> check_new_card_title(std::string_view title) {
  // An empty title passes, because just the upper bound is tested here.
  if (tool_framework::char_count(title) > kMaxCardTitleChars) {
    return Error{fmt::format("the title is longer than {} characters", kMaxCardTitleChars)};
  }
  return Unit{};
}

Result<std::vector<AcceptanceCheckInput>> acceptance_check_inputs(
    std::span<const json::Value> checks) {
  std::vector<AcceptanceCheckInput> out;
  for (const json::Value& element : checks) {
    KORVEL_ASSIGN_OR_RETURN(auto check, check_input(element));
    out.push_back(std::move(check));
  }
  return out;
}

Result<StageModes> stage_modes_from_object(const json::Value& stages) {
  StageModes out;
  // No stages gives an empty list, which a card edit reads as no stage change.
  if (stages.is_null()) return out;
  if (stages.kind() != json::Kind::Object) {
    return Error{R"(stages must be an object of stage id to "auto", "on" or "off")"};
  }
  for (const json::Member& member : stages.as_object().members()) {
    // The value's type is tested before the stage id is parsed, so an unknown id holding a number
    // is reported for the number.
    if (member.value.kind() != json::Kind::String) {
      return Error{fmt::format(R"(stages.{} must be "auto", "on" or "off")", member.key)};
    }
    KORVEL_ASSIGN_OR_RETURN(auto id, parse_factory_stage_id(member.key));
    KORVEL_ASSIGN_OR_RETURN(auto mode, parse_factory_stage_mode(member.value.as_string()));
    // "auto" is kept as an entry instead of being skipped, because applying the edit needs it to
    // erase a mode the card already has.
    out.emplace_back(std::move(id), mode);
  }
  return out;
}

Result<std::string> proposal_repo(std::string repo, const proto::FactoryProject& project) {
  // A name with a slash is taken as it stands, even if its owner differs from the project's.
  if (repo.find('/') != std::string::npos) return repo;
  const auto* forge = std::get_if<proto::FactoryProjectSource::Forge>(&project.source.value);
  if (forge == nullptr) return Error{"name the repository as owner/name"};
  // With the project on "owner/app", the bare name "tools" becomes "owner/tools". The view points
  // into the project's own text, which outlives the format call. A project without a forge source
  // has no owner to lend, hence the error above.
  const std::string_view owner = std::string_view(forge->repo).substr(0, forge->repo.find('/'));
  return fmt::format("{}/{}", owner, repo);
}

Result<std::vector<proto::FactoryProposedCard>> proposed_cards(std::span<const json::Value> cards) {
  std::vector<proto::FactoryProposedCard> out;
  for (std::size_t at = 0; at < cards.size(); ++at) {
    const json::Value& element = cards[at];
    // The size is read from the raw array, so an oversized list is turned away before decoding
    // builds the card. A depends_on that is absent or not an array passes this test and is left to
    // the decoder.
    if (const json::Value* depends_on = tool_framework::tool_argument(element, "depends_on");
        depends_on != nullptr && depends_on->kind() == json::Kind::Array &&
        depends_on->as_array().size() > kMaxProposedCardDependencies) {
      return Error{fmt::format("cards[{}].depends_on holds more than {} elements", at,
                               kMaxProposedCardDependencies)};
    }
    auto card = codec::read_from_json_value<proto::FactoryProposedCard>(element);
    if (!card) {
      return Error{"each card needs a title, and optionally a body and depends_on indexes",
                   card.error().full_text()};
    }
    // Trimming serves just the blank test. The length is counted on the title as sent, and the
    // card keeps that title with its outer spaces.
    if (trim_white_space(card->title).empty() ||
        tool_framework::char_count(card->title) > kMaxCardTitleChars) {
      return Error{fmt::format("a card title must be 1-{} characters", kMaxCardTitleChars)};
    }
    if (card->body.size() > kMaxCardBodyBytes) {
      return Error{fmt::format("a card body is longer than {} bytes", kMaxCardBodyBytes)};
    }
    out.push_back(std::move(*card));
  }
  return out;
}

}  // namespace korvel::factory

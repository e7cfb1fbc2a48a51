/*
 * Works out a card's next agent choice from its current one and an optional provider and model,
 * where an absent text and a blank one mean different things.
 */
#include "client/factory/agent_choice.h"

#include <string>

#include "client/factory/names.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"

namespace korvel::factory {

namespace {

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<std::optional<proto::FactoryAgentChoice>> parse_agent_model_and_provider(
    const std::optional<proto::FactoryAgentChoice>& current,
    std::optional<std::string_view> provider, std::optional<std::string_view> model) {
  using Choice = std::optional<proto::FactoryAgentChoice>;
  std::optional<std::string> trimmed_model;
  if (model) trimmed_model = trim_white_space(*model);
  if (provider) {
    const std::string name = trim_white_space(*provider);
    // A blank provider clears the choice even when the card has one. A blank model may come with
    // it, but a real model would have no program to run on.
    if (name.empty()) {
      if (trimmed_model && !trimmed_model->empty()) {
        return Error{"a model needs a provider: give one, or leave both empty for the harness's"};
      }
      return Choice{};
    }
    KORVEL_ASSIGN_OR_RETURN(auto parsed, parse_agent_provider(name));
    proto::FactoryAgentChoice choice{parsed, std::nullopt};
    if (trimmed_model) {
      // From claude with a model, provider "codex" alone gives codex with no model, while "codex"
      // with a blank model gives the same by request.
      choice.model = non_empty(*trimmed_model);
    } else if (current && current->provider == parsed) {
      // The same program keeps its model; another program's model would not fit it.
      choice.model = current->model;
    }
    return Choice{std::move(choice)};
  }
  if (!current) {
    if (trimmed_model) {
      return Error{"give a provider with the model (claude, codex, opencode or openrouter)"};
    }
    return Choice{};
  }
  proto::FactoryAgentChoice choice = *current;
  // The current provider stays; a blank model drops just the model.
  if (trimmed_model) choice.model = non_empty(*trimmed_model);
  return Choice{std::move(choice)};
}

}  // namespace korvel::factory

/*
 * Builds the small protocol records that the factory tests run on. Each builder reads its text id
 * through uuid() and leaves the fields it is not given at their defaults. A malformed id throws
 * and so ends the test, while parse() records a failure and lets the test go on with an empty
 * value.
 */
#include "tests/factory/board_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::factory::testing {

json::Uuid uuid(std::string_view text) {
  auto id = json::parse_uuid(text);
  if (!id) throw std::invalid_argument(std::string(text));
  return *id;
}

json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  // An ASSERT macro returns without a value, so it cannot be used in a function that returns one.
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

proto::FactoryProject forge_project(std::string_view id, std::string name, std::string repo) {
  proto::FactoryProject project;
  project.id = uuid(id);
  project.name = std::move(name);
  // The project's id is used again inside its source, so a test cannot tell the two apart by
  // value.
  project.source.value = proto::FactoryProjectSource::Forge{uuid(id), std::move(repo)};
  return project;
}

proto::FactoryProject folder_project(std::string_view id, std::string name) {
  proto::FactoryProject project;
  project.id = uuid(id);
  project.name = std::move(name);
  project.source.value = proto::FactoryProjectSource::Folder{uuid(id), "/srv/code", std::nullopt};
  return project;
}

proto::FactoryProjectBoard board(std::string_view id, const proto::FactoryProject& project,
                                 std::string name) {
  proto::FactoryProjectBoard out;
  out.id = uuid(id);
  out.project_id = project.id;
  out.name = std::move(name);
  return out;
}

proto::FactoryCard card(std::string_view id, std::string title) {
  proto::FactoryCard out;
  out.id = uuid(id);
  out.title = std::move(title);
  return out;
}

proto::FactoryAcceptanceCheck check(std::string_view id, std::string text) {
  return {uuid(id), std::move(text), std::nullopt};
}

proto::NodeInfo node(std::string_view id, std::optional<std::string> name) {
  proto::NodeInfo out;
  out.id = uuid(id);
  out.display_name = std::move(name);
  return out;
}

}  // namespace korvel::factory::testing

// What `korvel factory` turns its options into: the project tools' settings, rules and risk file
// texts, new cards, request ids, the files scope and the share tools' arguments.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"
#include "protocol/json/value.h"

namespace korvel::commands {
namespace {

namespace f = cli::factory;

std::string compact(const json::Object& object) {
  return json::to_compact(json::Value(object));
}

// Owns one directory for the length of a test and deletes it with everything inside when the test
// ends, including when a failed assertion returns early.
class TempDir {
 public:
  TempDir() {
    // The template has to be a writable array because mkdtemp replaces the X characters in place.
    // It returns a pointer to this same buffer, so path_ takes its own copy before the array goes
    // away.
    char name[] = "/tmp/korvel-factory-builders-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path file(const std::string& name, const std::string& bytes) const {
    const auto at = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Binary mode writes the bytes unchanged.
    std::ofstream(at, std::ios::binary) << bytes;
    return at;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Texts are quoted so that an empty one, shown as "", cannot be mistaken for an option that was
// not given, and so that outer blanks stay visible. The bool branch must come before the numeric
// one, since std::to_string would turn true into 1.
template <class T>
std::string shown(const std::optional<T>& value) {
  if (!value) return "none";
  if constexpr (std::is_same_v<T, std::string>) {
    return '"' + *value + '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    return *value ? "true" : "false";
  } else {
    return std::to_string(*value);
  }
}

// The fourteen settings a project tool's input holds, each as given or "none".
template <class ToolInput>
std::string settings_of(const ToolInput& input) {
  // The array fixes the order of the output, which the expected strings repeat. As a template this
  // serves both the create and the update input, provided that each has all of these fields as
  // optionals.
  const std::pair<std::string_view, std::string> settings[] = {
      {"name", shown(input.name)},
      {"autonomy", shown(input.autonomy)},
      {"paused", shown(input.paused)},
      {"lite", shown(input.lite)},
      {"wip_limit", shown(input.wip_limit)},
      {"weight", shown(input.weight)},
      {"runner", shown(input.runner)},
      {"run_as", shown(input.run_as)},
      {"own_user_ack", shown(input.own_user_ack)},
      {"target", shown(input.target)},
      {"push_remote", shown(input.push_remote)},
      {"fork", shown(input.fork)},
      {"plan_tier", shown(input.plan_tier)},
      {"merge_tier", shown(input.merge_tier)}};
  std::string out;
  for (const auto& [name, value] : settings) {
    if (!out.empty()) out += ' ';
    out += std::string(name) + '=' + value;
  }
  return out;
}

TEST(FactoryProjectOptions, EverySettingIsTheOptionGivenOrNone) {
  namespace project_tools = mcp::factory_project_tools;
  f::ProjectSettings only_paused;
  // False is the telling value here: it must arrive as "paused=false", not be taken for an option
  // left out.
  only_paused.paused = false;
  project_tools::FactoryProjectUpdateInput edit;
  put_project_settings(only_paused, edit);
  EXPECT_EQ(settings_of(edit),
            "name=none autonomy=none paused=false lite=none wip_limit=none weight=none "
            "runner=none run_as=none own_user_ack=none target=none push_remote=none fork=none "
            "plan_tier=none merge_tier=none");

  // Each setting reaches its own input, the texts unchanged (an empty one too).
  f::ProjectSettings all;
  all.name = "Site";
  all.autonomy = "full-auto";
  all.paused = true;
  all.lite = false;
  all.wip_limit = 40;
  all.weight = 7;
  all.runner = " n1 ";
  all.run_as = "";
  all.own_user_ack = true;
  all.target = "main";
  all.push_remote = "origin";
  all.fork = true;
  all.plan_tier = "t1";
  all.merge_tier = "t0";
  const std::string every =
      R"(name="Site" autonomy="full-auto" paused=true lite=false wip_limit=40 weight=7 )"
      R"(runner=" n1 " run_as="" own_user_ack=true target="main" push_remote="origin" fork=true )"
      R"(plan_tier="t1" merge_tier="t0")";
  // This reuses the input filled above, so it also shows that a second call overwrites what is
  // there: paused goes from false to true.
  put_project_settings(all, edit);
  EXPECT_EQ(settings_of(edit), every);
  project_tools::FactoryProjectCreateInput add;
  put_project_settings(all, add);
  EXPECT_EQ(settings_of(add), every);
}

// The result has two layers. The outer one says whether reading worked, and the inner optional
// whether there is a text to set at all. An empty file and the clear option both give an empty
// text, while giving neither leaves the optional empty, which a caller must not confuse with
// clearing.
TEST(FactorySettingsFiles, PathClearOrNeither) {
  TempDir dir;
  const auto rules = dir.file("factory.toml", "[rules]\nmax = 3\n");
  const auto empty = dir.file("empty.toml", "");
  // The length is given explicitly and counts the two leading bytes plus the six characters of "
  // rules". Neither 0xff nor 0xfe can occur in UTF-8 text.
  const auto binary = dir.file("binary.toml", std::string("\xff\xfe rules", 8));

  auto given = read_settings_file_option(rules, false);
  ASSERT_TRUE(given);
  EXPECT_EQ(**given, "[rules]\nmax = 3\n");
  auto from_empty = read_settings_file_option(empty, false);
  ASSERT_TRUE(from_empty);
  EXPECT_EQ(**from_empty, "");
  auto cleared = read_settings_file_option(std::nullopt, true);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(**cleared, "");
  auto neither = read_settings_file_option(std::nullopt, false);
  ASSERT_TRUE(neither);
  EXPECT_FALSE(*neither);

  // Three different failures, namely bytes that are not UTF-8, a file that does not exist and a
  // directory, share one message that names the path. What went wrong in each case is kept in the
  // causes.
  for (const auto& bad : {binary, dir.path() / "missing.toml", dir.path()}) {
    auto failed = read_settings_file_option(bad, false);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().message, "could not read " + bad.string());
    EXPECT_FALSE(failed.error().causes.empty()) << bad;
  }
}

TEST(FactoryNewCard, TitleTrimmedBodyKeptOnTheMainBoard) {
  json::Uuid project{};
  // One non-zero byte sets the project id apart from a default id, so the comparisons below cannot
  // pass on fields that were never filled in.
  project.bytes[0] = 7;
  const auto card = new_factory_card(project, "  Fix the sitemap \t", "  keep  ",
                                     proto::FactoryColumn::Ready, proto::FactoryCardAuthor{});
  EXPECT_EQ(card.title, "Fix the sitemap");
  EXPECT_EQ(card.body, "  keep  ");
  // A card on the main board carries the project's own id as its board id.
  EXPECT_EQ(card.board_id, project);
  EXPECT_EQ(card.project_id, project);
  EXPECT_EQ(card.column, proto::FactoryColumn::Ready);
  EXPECT_TRUE(card.rank.empty());
  EXPECT_NE(card.id, project);
  EXPECT_EQ(card.created_at, card.updated_at);
  // The time is taken inside the call, so only a lower bound can be checked. It is enough to tell
  // a real clock reading in seconds from a zero default.
  EXPECT_GT(card.created_at.seconds, 1'700'000'000);
}

TEST(FactoryRequestIds, FreshEachTime) {
  const std::string first = new_cli_request_id();
  const std::string second = new_cli_request_id();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("cli-"));
  // The prefix "cli-" takes 4 characters, and the remaining 36 are the length of a UUID in text
  // form.
  EXPECT_EQ(first.size(), 4u + 36u);
}

// Options that were not chosen leave no key behind, neither as null nor, for the folder team, as
// false.
TEST(FactoryFilesScope, OnlyTheChosenKeys) {
  EXPECT_EQ(compact(file_scope_object("Site", std::nullopt, false)), R"({"project":"Site"})");
  EXPECT_EQ(compact(file_scope_object(std::nullopt, "acme", false)), R"({"company":"acme"})");
  EXPECT_EQ(compact(file_scope_object(std::nullopt, std::nullopt, true)),
            R"({"folder_team":true})");
}

TEST(FactoryStepApproval, NamesTheCardAndTheHashShown) {
  json::Uuid card{};
  // Setting the last byte puts the 1 at the very end of the printed id, so a reversed byte order
  // would show.
  card.bytes[15] = 1;
  const auto [tool, arguments] = run_step_tool_call(card, "ab12");
  EXPECT_EQ(tool, "korvel_factory_run_step");
  EXPECT_EQ(compact(arguments),
            R"({"card":"00000000-0000-0000-0000-000000000001","script_sha256":"ab12"})");
}

TEST(FactoryShareArguments, ListsOnlyWhenGivenAndPartnerUsersKeptUnlessAsked) {
  struct Case {
    const char* name;
    f::FactoryShareCmd command;
    std::string expected;
  };
  f::ShareCreate create;
  create.name = "Site";
  create.label = "HQ";
  // The accounts are deliberately out of alphabetical order, so sorting them on the way would
  // break the expected list.
  create.accounts = {"b", "a", "c"};
  f::ShareCreate create_hours = create;
  create_hours.accounts.clear();
  create_hours.projects = {"web"};
  // Zero hours is a value that was given and is sent as 0. The plain create case leaves the hours
  // unset, and there the key is missing.
  create_hours.expires_hours = 0;
  create_hours.node = "build-1";
  // An update treats partner users in three ways: clearing sends an empty list, saying nothing
  // leaves the key out so that they are kept, and naming some sends the new list. Sending an empty
  // list for the second case would wipe them.
  f::ShareUpdate clear;
  clear.share = "5ca1";
  clear.clear_partner_users = true;
  f::ShareUpdate keep;
  keep.share = "5ca1";
  keep.projects = {"web"};
  f::ShareUpdate replace = keep;
  replace.partner_users = {"korvel-factory-tovanel"};
  f::ShareAccept accept;
  accept.link = "korvel://factory-share?x=1";
  accept.label = "Partner";
  const std::vector<Case> cases = {
      {"create keeps the order of its accounts and leaves the hours out", create,
       R"({"accounts":["b","a","c"],"label":"HQ","name":"Site"})"},
      {"create with hours and a node", create_hours,
       R"({"expires_hours":0,"label":"HQ","name":"Site","node":"build-1","projects":["web"]})"},
      {"update that clears the partner's users", clear, R"({"partner_users":[],"share":"5ca1"})"},
      {"update that keeps them", keep, R"({"projects":["web"],"share":"5ca1"})"},
      {"update that replaces them", replace,
       R"({"partner_users":["korvel-factory-tovanel"],"projects":["web"],"share":"5ca1"})"},
      {"accept", accept, R"({"label":"Partner","link":"korvel://factory-share?x=1"})"},
      {"revoke", f::ShareRevoke{"5ca1"}, R"({"share":"5ca1"})"},
      {"list", f::ShareList{true}, R"({})"},
  };
  for (const auto& c : cases) {
    // Expected texts have their keys in alphabetical order, whatever order the command's fields
    // are set in. The list command's flag does not reach the arguments, so its object is empty.
    EXPECT_EQ(compact(factory_share_command_tool_args(c.command)), c.expected) << c.name;
  }
}

TEST(FactoryActions, OnlyTheRequestsAnsweredWithAnActionResult) {
  proto::client_message::MoveFactoryCard move;
  move.request_id = "cli-1";
  proto::client_message::CompanyOwnerAction order;
  order.request_id = "cli-2";
  EXPECT_EQ(factory_action_request_id(ClientMessage{move}), "cli-1");
  EXPECT_EQ(factory_action_request_id(ClientMessage{order}), "cli-2");
  EXPECT_EQ(factory_action_request_id(ClientMessage{proto::client_message::GetFactoryBoard{}}),
            std::nullopt);
  // Having a request id is not enough: this message carries "cli-3" and still gives no id, because
  // it is not among those answered with an action result.
  proto::client_message::CreateFactoryShare share;
  share.request_id = "cli-3";
  EXPECT_EQ(factory_action_request_id(ClientMessage{share}), std::nullopt);
}

// The added context becomes the leading message and the earlier error follows it as the cause,
// joined as "could not read it: it broke". A successful result passes through with its value, here
// 7, and the context is not used.
TEST(FactoryErrorContext, TheMessageLeadsAndTheCauseStays) {
  const auto failed = with_static_context(Result<int>(Error{"it broke"}), "could not read it");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "could not read it: it broke");
  EXPECT_EQ(*with_static_context(Result<int>(7), "unused"), 7);
}

}  // namespace
}  // namespace korvel::commands

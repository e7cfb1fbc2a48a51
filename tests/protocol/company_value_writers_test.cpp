// Company records written into JSON values: which absent values stay as null and which key is
// left out, the texts of the company enums, and the scope beside its tag.

#include <string_view>
#include <utility>

#include "protocol/company_employee_records.h"
#include "protocol/company_records.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// $EMP holds an employee's keys without braces and without autonomy and state, which the case
// adds. $EOUT and $ETAIL are two runs of the expected keys in alphabetical order, split so that
// last_error and last_turn_at fit between them. A new employee field has to go into $EMP and into
// the run where its name sorts. Unlike the snapshot mark of the other company value test, $SNAP
// here includes both counts.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$EMP",
     R"("id":"e","name":"n","role":"r","role_text":null,"model":null,"wake":null,"repos":[],"backlog":null,"agent_id":null,"next_wake_at":null,"last_turn_at":null,"spend_today_micros":-1,"daily_budget_micros":5,"turns_today":0,"max_turns_per_day":3,"pending_messages":0,"turn":null)"},
    {"$EOUT", R"("backlog":null,"daily_budget_micros":5,"id":"e")"},
    {"$ETAIL",
     R"("max_turns_per_day":3,"model":null,"name":"n","next_wake_at":null,"pending_messages":0,"repos":[],"role":"r","role_text":null,"spend_today_micros":-1)"},
    {"$SNAP",
     R"("repo":"o/r","paused":false,"config_error":null,"roster_missing":false,"channel_hours":24,"factory_toml":null,"factory_toml_error":null,"employees":[],"messages":[],"asks":[],"proposals":[],"running":0,"max_running":2)"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Expected objects list their keys in alphabetical order at every level, not in the order of the
// input.
TEST(CompanyValueWriters, EmployeesWriteTheirErrorOnceThereIsOne) {
  const MessageCase cases[] = {
      // The error is the one key an employee leaves out, so it is there once it is set.
      {R"({$EMP,"autonomy":"observe","state":"sleeping","last_error":"boom"})",
       R"({"agent_id":null,"autonomy":"observe",$EOUT,"last_error":"boom","last_turn_at":null,$ETAIL,"state":"sleeping","turn":null,"turns_today":0,"wake":null})"},
  };
  // With the error set, all twenty keys appear; last_error sorts just before last_turn_at.
  expect_value_writes<CompanyEmployee>(kMarks, cases);
}

TEST(CompanyValueWriters, TurnsDutiesAndTheEnumTexts) {
  // The two turns cover about_project both as null and as an id, and a start time with and without
  // a fraction. The milliseconds in 12:00:00.250Z have to come back as they were given.
  const MessageCase turns[] = {
      {R"({"reason":"correction","from":["o"],"about_project":null,"started_at":"$T"})",
       R"({"about_project":null,"from":["o"],"reason":"correction","started_at":"$T"})"},
      {R"({"reason":"wake_now","from":[],"about_project":"$U","started_at":"2024-05-01T12:00:00.250Z"})",
       R"({"about_project":"$U","from":[],"reason":"wake_now","started_at":"2024-05-01T12:00:00.250Z"})"},
  };
  expect_value_writes<CompanyTurn>(kMarks, turns);
  const MessageCase duties[] = {
      {R"({"mode":"promote","max_cards":3,"labels":["a"],"skip_labels":[]})",
       R"({"labels":["a"],"max_cards":3,"mode":"promote","skip_labels":[]})"},
  };
  expect_value_writes<CompanyBacklogDuty>(kMarks, duties);
  // Here the whole document is a single string, so the state is checked without a record around
  // it. over_budget shows the underscore in a name of two words.
  const MessageCase states[] = {
      {R"("queued")", R"("queued")"},
      {R"("over_budget")", R"("over_budget")"},
      {R"("paused")", R"("paused")"},
  };
  expect_value_writes<CompanyEmployeeState>(kMarks, states);
}

TEST(CompanyValueWriters, AsksMessagesAndProposalsKeepEveryKey) {
  // The input leaves about_project out, yet the written ask has it as null, so a reader of the
  // value finds the key whether or not it was given. The message below does the same.
  const MessageCase asks[] = {
      {R"({"id":"$U","employee_id":"e","question":"q","options":[],"recommendation":null,"created_at":"$T","answer":null,"answered_at":null})",
       R"({"about_project":null,"answer":null,"answered_at":null,"created_at":"$T","employee_id":"e","id":"$U","options":[],"question":"q","recommendation":null})"},
  };
  expect_value_writes<CompanyAsk>(kMarks, asks);
  const MessageCase messages[] = {
      {R"({"id":"$U","from":"owner","to":"e","text":"hi","created_at":"$T"})",
       R"({"about_project":null,"created_at":"$T","from":"owner","id":"$U","text":"hi","to":"e"})"},
  };
  expect_value_writes<CompanyMessage>(kMarks, messages);
  // The proposal names no item yet; item_id has to stay as null instead of vanishing.
  const MessageCase proposals[] = {
      {R"({"id":"$U","employee_id":"e","repo":"o/r","title":"t","body":"b","state":"started","created_at":"$T","item_id":null})",
       R"({"body":"b","created_at":"$T","employee_id":"e","id":"$U","item_id":null,"repo":"o/r","state":"started","title":"t"})"},
  };
  expect_value_writes<CompanyProposal>(kMarks, proposals);
}

TEST(CompanyValueWriters, SnapshotsScopesAndCompanies) {
  const MessageCase snapshots[] = {
      // Without a factory configuration both of its keys stay, as null.
      {R"({$SNAP})",
       R"({"asks":[],"channel_hours":24,"config_error":null,"employees":[],"factory_toml":null,"factory_toml_error":null,"max_running":2,"messages":[],"paused":false,"proposals":[],"repo":"o/r","roster_missing":false,"running":0})"},
  };
  expect_value_writes<CompanySnapshot>(kMarks, snapshots);
  // Sorting decides where the tag lands: account_id sorts before kind, so the organization's tag
  // comes second, while the project's tag comes before project_id. Whoever reads such a value
  // cannot count on the tag being the first key.
  const MessageCase scopes[] = {
      {R"({"kind":"organization","account_id":"$U"})",
       R"({"account_id":"$U","kind":"organization"})"},
      {R"({"kind":"project","project_id":"$U"})", R"({"kind":"project","project_id":"$U"})"},
  };
  expect_value_writes<CompanyScope>(kMarks, scopes);
  // The order applies at both levels: company is written before scope although the input has them
  // the other way round, and the snapshot inside is sorted too.
  const MessageCase companies[] = {
      {R"({"scope":{"kind":"project","project_id":"$U"},"company":{$SNAP}})",
       R"({"company":{"asks":[],"channel_hours":24,"config_error":null,"employees":[],"factory_toml":null,"factory_toml_error":null,"max_running":2,"messages":[],"paused":false,"proposals":[],"repo":"o/r","roster_missing":false,"running":0},"scope":{"kind":"project","project_id":"$U"}})"},
  };
  expect_value_writes<FactoryCompany>(kMarks, companies);
}

}  // namespace
}  // namespace korvel::testing

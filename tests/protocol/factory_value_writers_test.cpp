// Software-factory records written into JSON values: which keys a card, hold, stage run or
// context leaves out, and the tagged enums beside their tag.

#include <string_view>
#include <utility>

#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// "$C" stands for the ten required keys without their braces, so a case can append optional keys
// after it. Its text uses "$U" and "$T", which stand later in the table.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$C",
     R"("id":"$U","project_id":"$U","board_id":"$U","title":"t","body":"","column":"backlog","rank":"a","author":{"kind":"owner"},"created_at":"$T","updated_at":"$T")"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Expected keys are in byte order, not in field order. Absent "agent", "created_by" and "stages"
// vanish from the output, but an absent "hold", "source" or "tier" is written as null. An empty
// "created_by" object still counts as present and comes out with "team_shared" false.
TEST(FactoryValueWriters, CardsLeaveOutTheirOptionalLinks) {
  const MessageCase cases[] = {
      {R"({$C})",
       R"({"acceptance":[],"author":{"kind":"owner"},"board_id":"$U","body":"","checklist":[],"claimed_by":null,"column":"backlog","created_at":"$T","depends_on":[],"hold":null,"id":"$U","labels":[],"note":null,)"
       R"("parent_id":null,"project_id":"$U","proposal":null,"rank":"a","recipe":null,"removed":false,"run_id":null,"runs":0,"source":null,"summary":null,"tier":null,"title":"t","updated_at":"$T"})"},
      // Stage modes by stage id in byte order; the hold's person and the agent's model only when
      // they are there.
      {R"({$C,"stages":{"z":"off","a":"auto"},"agent":{"provider":"codex"},"created_by":{},"source":{"kind":"red_ci"},"hold":{"holder":{"kind":"owner"},"id":"$U","since":"$T"}})",
       R"({"acceptance":[],"agent":{"provider":"codex"},"author":{"kind":"owner"},"board_id":"$U","body":"","checklist":[],"claimed_by":null,"column":"backlog","created_at":"$T","created_by":{"team_shared":false},"depends_on":[],)"
       R"("hold":{"holder":{"kind":"owner"},"id":"$U","issue_claim":null,"since":"$T"},"id":"$U","labels":[],"note":null,"parent_id":null,"project_id":"$U","proposal":null,"rank":"a","recipe":null,"removed":false,"run_id":null,"runs":0,)"
       R"("source":{"kind":"red_ci"},"stages":{"a":"auto","z":"off"},"summary":null,"tier":null,"title":"t","updated_at":"$T"})"},
  };
  expect_value_writes<FactoryCard>(kMarks, cases);
}

// Each record here has its own rule for empty or absent fields, so a change to one writer should
// not be copied to the others.
TEST(FactoryValueWriters, StageRunsContextsAndDecisions) {
  const MessageCase stages[] = {
      {R"({"id":"s","kind":"agent","status":"passed","findings":[]})",
       R"({"id":"s","kind":"agent","status":"passed"})"},
  };
  // An empty findings list is left out on writing, even though the input names it.
  expect_value_writes<FactoryStageRun>(kMarks, stages);
  const MessageCase contexts[] = {
      {R"({"samples":[{"at":-1,"tokens":2}],"warning":{"kind":"large_output","tool":"t","tokens":9}})",
       R"({"context_stops":0,"limit":0,"peak_tokens":0,"refreshes":0,"runaway_stops":0,"samples":[{"at":-1,"tokens":2}],"soft_limit":0,"tokens":0,"warning":{"kind":"large_output","tokens":9,"tool":"t"}})"},
  };
  // Absent counters are written as 0 rather than dropped. The sample's "at" of -1 must survive, so
  // it has to stay signed.
  expect_value_writes<FactoryContext>(kMarks, contexts);
  const MessageCase options[] = {{R"({"label":"l"})", R"({"description":null,"label":"l"})"}};
  // Unlike a card's absent agent, an absent description is still written, as null.
  expect_value_writes<FactoryDecisionOption>(kMarks, options);
  const MessageCase limits[] = {
      {R"({"type":"runaway","kind":"loop"})", R"({"kind":"loop","type":"runaway"})"},
      {R"({"type":"budget","limit_micros":-5})", R"({"limit_micros":-5,"type":"budget"})"},
  };
  // The tag of a limit is "type", and "kind" is a plain field of the runaway variant. Byte order
  // therefore puts the tag last in both results. The budget's -5 checks that a negative amount is
  // kept.
  expect_value_writes<FactoryLimit>(kMarks, limits);
  const MessageCase pipelines[] = {
      {R"({"project_id":"$U","stages":[]})", R"({"project_id":"$U","stages":[]})"},
  };
  // An empty stage list stays in the output, in contrast to the findings of a stage run.
  expect_value_writes<FactoryPipeline>(kMarks, pipelines);
}

}  // namespace
}  // namespace korvel::testing

// Feature flags with their remote states, the cluster's flag settings and preferences, pairing
// status and token rotation: defaults that fill short arrays, nulls that defaulted fields refuse,
// and the ranges of their numbers.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// Only the token rotation cases use this mark, though each table is run with it. It stands in both
// input and expected text, which shows the id is written back unchanged.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
};

TEST(ClusterRecords, FeatureFlagsAndTheirRemoteStates) {
  // `remote`, the last of the four fields, may be missing: three elements pass and its key is not
  // written. Two fail for want of `source`, yet the message still asks for four. An error inside
  // `remote` comes out in the inner record's own words, with no path to it.
  const MessageCase flag[] = {
      {R"(["x",false,"default"])", R"({"id":"x","enabled":false,"source":"default"})"},
      {R"(["x",false])",
       "error: invalid length 2, expected struct ResolvedFeature with 4 elements"},
      {R"({"id":"x","enabled":true,"source":"node","remote":{"state":"rollout","percent":300}})",
       "error: invalid value: integer `300`, expected u8"},
      {R"({"id":"x","enabled":true,"source":"node","remote":{"kind":"on"}})",
       "error: missing field `state`"},
  };
  expect_type_cases("ResolvedFeature", kMarks, flag);
  // The tag takes the first array slot and is not counted, so `["rollout"]` has length 0 and
  // `["rollout",1,2]` has length 2. The percent is bounded by its type and not by 100: 255 passes,
  // 256 fails. A percent given with `beta` is dropped.
  const MessageCase remote[] = {
      {R"({"state":"rollout","percent":0})", R"({"state":"rollout","percent":0})"},
      {R"(["rollout",255])", R"({"state":"rollout","percent":255})"},
      {R"({"state":"rollout","percent":256})", "error: invalid value: integer `256`, expected u8"},
      {R"({"state":"rollout","percent":-1})", "error: invalid value: integer `-1`, expected u8"},
      {R"({"state":"rollout","percent":12.5})",
       "error: invalid type: floating point `12.5`, expected u8"},
      {R"({"state":"rollout","percent":"25"})", R"(error: invalid type: string "25", expected u8)"},
      {R"({"state":"rollout"})", "error: missing field `percent`"},
      {R"(["rollout"])",
       "error: invalid length 0, expected struct variant RemoteFlagState::Rollout with 1 element"},
      {R"(["rollout",1,2])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"state":"beta","percent":5})", R"({"state":"beta"})"},
      {R"({"state":"off","state":"on"})", "error: duplicate field `state`"},
  };
  expect_type_cases("RemoteFlagState", kMarks, remote);
}

TEST(ClusterRecords, FlagSettingsAndPreferencesDefaultEveryField) {
  // A default fills what is absent but not what is null: `[true]` gets an empty map and 0, while
  // null in any of the three fields is a type error.
  const MessageCase config[] = {
      {"[]", R"({"early_access":false,"overrides":{},"updated_at":0})"},
      {"[true]", R"({"early_access":true,"overrides":{},"updated_at":0})"},
      {R"([true,{},1,2])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"overrides":{"a":1}})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"overrides":null})", "error: invalid type: null, expected a map"},
      {R"({"early_access":null})", "error: invalid type: null, expected a boolean"},
      {R"({"updated_at":null})", "error: invalid type: null, expected i64"},
  };
  expect_type_cases("ClusterFeatureConfig", kMarks, config);
  // Keys come out sorted at both depths, `b`,`a` as `a`,`b` and the inner `y`,`x` as `x`,`y`. A
  // null among the values is kept, and an empty array does not pass for an empty map.
  const MessageCase preferences[] = {
      {"{}", R"({"values":{},"updated_at":0})"},
      {R"([{"b":null,"a":{"y":1,"x":[]}},-5])",
       R"({"values":{"a":{"x":[],"y":1},"b":null},"updated_at":-5})"},
      {R"({"values":[]})", "error: invalid type: sequence, expected a map"},
  };
  expect_type_cases("ClusterPreferences", kMarks, preferences);
}

TEST(ClusterRecords, PairingStatusAndRotatedNodes) {
  // The times are signed, so -2 is accepted, but a fraction is not. Variant names are matched by
  // case.
  const MessageCase status[] = {
      {R"(["locked",null,false,1,null,-2])",
       R"({"state":"locked","kind":null,"single_use":false,"created_at":1,"expires_at":null,)"
       R"("locked_until":-2})"},
      {"[]", "error: invalid length 0, expected struct PairingStatus with 6 elements"},
      {R"({"state":"active","created_at":1.5})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"state":"active","kind":"Generated"})",
       "error: unknown variant `Generated`, expected `generated` or `custom`"},
  };
  expect_type_cases("PairingStatus", kMarks, status);
  // Leaving off the third element or giving null has the same result: its key is not written. The
  // name has no such default, so a lone id fails at position 1.
  const MessageCase rotated[] = {
      {R"(["$A","n"])", R"({"node_id":"$A","name":"n"})"},
      {R"(["$A","n",null])", R"({"node_id":"$A","name":"n"})"},
      {R"(["$A"])", "error: invalid length 1, expected struct TokenRotationNode with 3 elements"},
  };
  expect_type_cases("TokenRotationNode", kMarks, rotated);
}

}  // namespace
}  // namespace korvel::testing

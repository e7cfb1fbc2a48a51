// Factory shares: both sides of a share, fields that only an absent key or a short array
// defaults, the roles, and the share mark of a project worked on here.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$S" a share or node id, "$T" a time; "$SIDE" the smallest side and "$SIDEOUT" it written again;
// "$SHARE" the required keys of a share.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$SHARE",
     R"("id":"$S","role":"home","name":"n","home":$SIDE,"created_at":"$T","updated_at":"$T")"},
    {"$SIDEOUT",
     R"({"label":"home","node_id":"$S","identity":"ab","addresses":[],"tunnel_endpoint_id":null,)"
     R"("relay_url":null})"},
    {"$SIDE", R"({"label":"home","node_id":"$S","identity":"ab"})"},
    {"$S", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// A side reads from an object or from an array in field order, and both forms write the same six
// keys. Label, node id and identity are required, while the last three fall back to an empty list
// and two nulls. So a three-element array passes, a two-element one stops at index 2 where the
// identity belongs, and a seventh element fails with a message of its own.
TEST(FactoryShareRecords, Sides) {
  const MessageCase cases[] = {
      {"$SIDE", "$SIDEOUT"},
      {R"(["home","$S","ab"])", "$SIDEOUT"},
      {R"(["home","$S"])",
       "error: invalid length 2, expected struct FactoryShareSide with 6 elements"},
      {R"(["home","$S","ab",[],null,null,1])",
       "error: invalid length 7, expected 6 elements in sequence"},
  };
  expect_type_cases("FactoryShareSide", kMarks, cases);
}

// "$SHARE" already holds "role" and "home", so a case that adds either key again fails as a
// duplicate before the new value is looked at: "home":null after "$SHARE" reports the repeat, not
// the null. To test another role or a null home, a case has to spell out its keys without the
// mark.
TEST(FactoryShareRecords, SharesWriteEveryKey) {
  // Times are written back in UTC, so 12:30 at +02:00 comes out as the 10:30 of "$T". The role
  // does not demand a matching side: "guest" is accepted with a null guest. A bad value is
  // reported before missing keys, which is why "Home" fails on its variant although the name is
  // absent too.
  const MessageCase cases[] = {
      {"{$SHARE,\"x\":[1]}",
       R"({"id":"$S","role":"home","name":"n","home":$SIDEOUT,"guest":null,"account_ids":[],)"
       R"("project_ids":[],"partner_users":[],"created_at":"$T","invite_expires_at":null,)"
       R"("accepted_at":null,"revoked_at":null,"connected":false,"last_error":null,"updated_at":"$T"})"},
      {"{$SHARE,\"guest\":null,\"role\":{\"guest\":null},\"created_at\":\"2025-01-15T12:30:00+02:"
       "00\"}",
       "error: duplicate field `role`"},
      {R"({"id":"$S","role":{"guest":null},"name":"n","home":$SIDE,"guest":null,)"
       R"("created_at":"2025-01-15T12:30:00+02:00","updated_at":"$T","connected":true})",
       R"({"id":"$S","role":"guest","name":"n","home":$SIDEOUT,"guest":null,"account_ids":[],)"
       R"("project_ids":[],"partner_users":[],"created_at":"$T","invite_expires_at":null,)"
       R"("accepted_at":null,"revoked_at":null,"connected":true,"last_error":null,"updated_at":"$T"})"},
      {R"({"id":"$S","role":"Home"})", "error: unknown variant `Home`, expected `home` or `guest`"},
      {"{$SHARE,\"home\":null}", "error: duplicate field `home`"},
      {R"({"id":"$S","role":"home","name":"n","home":null})",
       "error: invalid type: null, expected struct FactoryShareSide"},
      {"{$SHARE,\"connected\":null}", "error: invalid type: null, expected a boolean"},
      {"{$SHARE,\"account_ids\":null}", "error: invalid type: null, expected a sequence"},
      {"{$SHARE,\"project_ids\":[\"p\"]}",
       "error: UUID parsing failed: invalid character: found `p` at 0"},
      {R"({"role":"home"})", "error: missing field `id`"},
      {R"({"id":"$S","role":"home","name":"n","home":$SIDE,"created_at":"$T"})",
       "error: missing field `updated_at`"},
      {R"(["$S","home","n",$SIDE,null,[],[],[]])",
       "error: invalid length 8, expected struct FactoryShare with 15 elements"},
      {R"(["$S","home","n",$SIDE,null,[],[],[],"$T",null,null,null,false,null])",
       "error: invalid length 14, expected struct FactoryShare with 15 elements"},
  };
  // The two array lengths in the last cases are chosen to end just before a required field: eight
  // elements stop at "created_at" (index 8), and fourteen stop at "updated_at" (index 14), after
  // every optional field has been given.
  expect_type_cases("FactoryShare", kMarks, cases);
}

// An empty user list is dropped from the output here, whereas a share writes its empty lists as
// []. The list is also the only field of the four that an array may omit.
TEST(FactoryShareRecords, SharedProjectsLeaveOutAnEmptyUserList) {
  const MessageCase cases[] = {
      {R"({"share_id":"$S","home_label":"h","gateway_node_id":"$S"})",
       R"({"share_id":"$S","home_label":"h","gateway_node_id":"$S"})"},
      {R"(["$S","h","$S",["u"]])",
       R"({"share_id":"$S","home_label":"h","gateway_node_id":"$S","run_as_users":["u"]})"},
      {R"({"share_id":"$S","home_label":"h"})", "error: missing field `gateway_node_id`"},
      {R"(["$S","h"])",
       "error: invalid length 2, expected struct FactorySharedFrom with 4 elements"},
  };
  expect_type_cases("FactorySharedFrom", kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing

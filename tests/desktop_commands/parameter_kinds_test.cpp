// Parameters of every kind the desktop commands declare, read through the generated tables:
// records, lists of records, optional lists, maps, enums, the integer widths and ids. Each value
// is read as its declared type; a refusal names the key and the command around the reader's text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/commands/gen/connection_commands.h"
#include "app/commands/gen/session_commands.h"
#include "app/commands/gen/tasks_commands.h"
#include "app/commands/gen/windows_commands.h"
#include "tests/desktop_commands/invoke_payload.h"

namespace korvel::desktop {
namespace {

// Reads JSON through the generated readers of four command families and checks the typed fields,
// then the words of each refusal. The first two tests cover input that is accepted: nested
// records, lists, maps, tagged records and numbers. The last one covers input that is refused,
// where the message starts with the top-level key and the command and ends with the reader's own
// text. Each result is asserted before its fields are used, and an optional field before it is
// dereferenced.
TEST(ParameterKinds, RecordArgumentsAreReadWhole) {
  auto open = read_open_detached_window_args(payload(
      R"({"request":{"kind":"note","resourceId":"n1","title":"Notes","dropPoint":{"x":1.5,"y":2}}})"));
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_EQ(open->request.kind, proto::DetachedWindowKind::Note);
  EXPECT_EQ(open->request.resource_id, "n1");
  ASSERT_TRUE(open->request.drop_point);
  // The JSON has the integer 2 here and 1.5 for `x`; a whole number is accepted where a fraction
  // may stand.
  EXPECT_EQ(open->request.drop_point->y, 2.0);
  // `nodeId` is absent from the payload, which leaves the field none and does not fail the record.
  EXPECT_FALSE(open->request.node_id);

  // The command's own keys are camelCase, but the node record inside the list is sent with
  // `relay_url`. The first node has no such key and is still accepted.
  auto connect = read_connect_args(payload(
      R"({"addresses":["a:1","b:2"],"token":"t","irohNodes":[{"id":"e1"},{"id":"e2","relay_url":"r"}],"preferredAddressCount":1})"));
  ASSERT_TRUE(connect) << connect.error().message;
  EXPECT_EQ(connect->addresses, (std::vector<std::string>{"a:1", "b:2"}));
  ASSERT_TRUE(connect->iroh_nodes);
  // Asserted so that index 1 below exists.
  ASSERT_EQ(connect->iroh_nodes->size(), 2u);
  EXPECT_EQ((*connect->iroh_nodes)[1].relay_url, "r");
  EXPECT_EQ(connect->preferred_address_count, codec::Usize{1});
  // Its sibling `preferredAddressCount` was sent and this one was not; each optional count stands
  // on its own.
  EXPECT_FALSE(connect->preferred_iroh_count);
  // An optional list of records sent as null is none, as if left out.
  auto bare = read_connect_args(payload(R"({"addresses":[],"token":"t","irohNodes":null})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->iroh_nodes);
}

TEST(ParameterKinds, EnumsTaggedRecordsAndMapsTakeTheirDeclaredForms) {
  // The two raw strings are joined into one JSON text. `executor` and `schedule` are tagged
  // records: `kind` and `type` pick the form, and the other keys belong to that form.
  auto task = read_create_task_args(payload(
      R"({"executor":{"kind":"shell","command_line":"make"},"workingDir":"/w",)"
      R"("schedule":{"type":"interval","seconds":60},"env":{"B":"2","A":"1"},"maxRetries":3})"));
  ASSERT_TRUE(task) << task.error().message;
  EXPECT_EQ(task->working_dir, "/w");
  ASSERT_TRUE(task->env);
  EXPECT_EQ(task->env->size(), 2u);
  // `B` is sent before `A`, yet `A` comes first: the map is walked in key order and not in the
  // order of the payload.
  EXPECT_EQ(task->env->begin()->first, "A");
  EXPECT_EQ(task->max_retries, 3u);
  EXPECT_FALSE(task->timeout_seconds);

  // Both ids have to read as ids, or the call would be refused before rows and columns could be
  // checked.
  auto resize = read_resize_pty_args(payload(
      R"({"sessionId":"6f1c0c1e-0c7a-4b8e-9d62-3a4c1b2e5f70","requestId":"00000000-0000-4000-8000-000000000001","rows":36,"cols":120})"));
  ASSERT_TRUE(resize) << resize.error().message;
  EXPECT_EQ(resize->rows, 36u);
  EXPECT_EQ(resize->cols, 120u);
}

TEST(ParameterKinds, RefusalsNameTheKeyTheCommandAndTheReadersText) {
  struct Case {
    // Runs the read when the loop calls it and returns the message by value, since the result it
    // came from is a temporary.
    std::function<std::string()> error;
    std::string expected;
  };
  // Ends with a comma, so `{`, this text and a tail such as `"rows":-1,"cols":1}` together form
  // one object.
  const std::string ids = R"("sessionId":"6f1c0c1e-0c7a-4b8e-9d62-3a4c1b2e5f70",)"
                          R"("requestId":"00000000-0000-4000-8000-000000000001",)";
  // A fault deep inside a record is reported under the top-level key: a note without `resourceId`
  // gives `invalid args request`, and the inner field shows up just in the text after the colon.
  const std::vector<Case> cases = {
      {[] { return read_open_detached_window_args(payload("{}")).error().message; },
       "invalid args `request` for command `open_detached_window`: command "
       "open_detached_window missing required key request"},
      {[] {
         return read_open_detached_window_args(
                    payload(R"({"request":{"kind":"window","resourceId":"r","title":"t"}})"))
             .error()
             .message;
       },
       "invalid args `request` for command `open_detached_window`: unknown variant `window`, "
       "expected one of `terminal`, `note`, `chat`, `layout`, `node`"},
      {[] {
         return read_open_detached_window_args(
                    payload(R"({"request":{"kind":"note","title":"t"}})"))
             .error()
             .message;
       },
       "invalid args `request` for command `open_detached_window`: missing field `resourceId`"},
      {[] {
         return read_open_detached_window_args(payload(R"({"request":"note"})")).error().message;
       },
       "invalid args `request` for command `open_detached_window`: invalid type: string "
       "\"note\", expected struct OpenDetachedWindowRequest"},
      {[] {
         // An empty object is a record without its `id`, so one bad element refuses the argument
         // as a whole.
         return read_connect_args(payload(R"({"addresses":["a"],"token":"t","irohNodes":[{}]})"))
             .error()
             .message;
       },
       "invalid args `irohNodes` for command `connect`: missing field `id`"},
      {[] {
         return read_connect_args(payload(R"({"addresses":"a","token":"t"})")).error().message;
       },
       "invalid args `addresses` for command `connect`: invalid type: string \"a\", expected a "
       "sequence"},
      {[ids] {
         // 70000 is above 65535, the largest u16, and is refused rather than wrapped to 4464. It
         // is an invalid value and not an invalid type, because it is still an integer.
         return read_resize_pty_args(payload("{" + ids + R"("rows":70000,"cols":1})"))
             .error()
             .message;
       },
       "invalid args `rows` for command `resize_pty`: invalid value: integer `70000`, expected "
       "u16"},
      {[ids] {
         // A negative number gets the same kind of message as one that is too large.
         return read_resize_pty_args(payload("{" + ids + R"("rows":-1,"cols":1})")).error().message;
       },
       "invalid args `rows` for command `resize_pty`: invalid value: integer `-1`, expected u16"},
      {[] {
         // A list of `A=1` strings, the form process environments often have, is not taken for a
         // map.
         return read_create_task_args(
                    payload(R"({"executor":{"kind":"shell","command_line":"x"},"workingDir":"/",)"
                            R"("schedule":{"type":"interval","seconds":1},"env":["A=1"]})"))
             .error()
             .message;
       },
       "invalid args `env` for command `create_task`: invalid type: sequence, expected a map"},
      {[] {
         // The tag alone decides here: `weekly` is refused with the list of known forms.
         return read_create_task_args(
                    payload(R"({"executor":{"kind":"shell","command_line":"x"},"workingDir":"/",)"
                            R"("schedule":{"type":"weekly"}})"))
             .error()
             .message;
       },
       "invalid args `schedule` for command `create_task`: unknown variant `weekly`, expected one "
       "of `one_shot`, `cron`, `interval`"},
  };
  for (const Case& test : cases) EXPECT_EQ(test.error(), test.expected);

  // Ids are read as ids: text that is none fails on its key.
  auto bad_id = read_get_session_history_args(payload(R"({"sessionId":"s","requestId":"nope"})"));
  // Without an error there would be no message to look at below. Just the start of it is compared,
  // so the id reader may word the rest as it likes.
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().message.starts_with(
      "invalid args `requestId` for command `get_session_history`: "))
      << bad_id.error().message;
  // A byte payload fails on the first value parameter.
  EXPECT_EQ(
      read_open_detached_window_args(InvokePayload(std::vector<std::uint8_t>{1})).error().message,
      "invalid args `request` for command `open_detached_window`: command "
      "open_detached_window expected a value for key request but the IPC call used a bytes "
      "payload");
}

}  // namespace
}  // namespace korvel::desktop

// The generated table and argument readers of the application's own commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/all_commands.h"
#include "app/commands/gen/app_commands.h"
#include "tests/desktop_commands/invoke_payload.h"

namespace korvel::desktop {
namespace {

// Looks commands up by name, compares the table's rows with the `.kc` declaration files, and hands
// JSON and byte payloads to the argument readers. A lookup gives a row pointer, or null for an
// unknown name, and the row tells the command's family, where it runs and its parameters. A reader
// turns a payload into either a struct of typed fields or an error, whose message is compared in
// full or by its start. The tests share no state, so they can run in any order.
TEST(AppCommands, EveryNameIsFoundExactlyAndNothingElse) {
  const std::vector<std::string> names = {"clear_app_log",
                                          "focus_main_window",
                                          "notifications_list",
                                          "open_log_folder",
                                          "pick_device_file_paths",
                                          "pick_device_files",
                                          "read_app_log",
                                          "request_window_attention",
                                          "send_app_perf_response",
                                          "send_frontend_diagnostics_response",
                                          "show_native_notification",
                                          "connect",
                                          "fs_tree",
                                          "git_log",
                                          "download_report_attachment_to_downloads"};
  for (const std::string& name : names) {
    const CommandRow* row = find_any_command(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->name, name);
    EXPECT_EQ(row->runs_on, CommandRunsOn::TaskPool);
    // Four near misses of each name: for `connect` these are `connectx`, `Xonnect`, `connec` and
    // `connec_`. They catch a lookup that compares just the length, a prefix or some of the
    // characters.
    for (std::string changed : {name + "x", "X" + name.substr(1), name.substr(0, name.size() - 1),
                                name.substr(0, name.size() - 1) + "_"}) {
      EXPECT_EQ(find_any_command(changed), nullptr) << changed;
    }
  }
  // Dereferenced without a check because the loop above has already asserted that this name has a
  // row.
  EXPECT_EQ(find_any_command("read_app_log")->family, "commands/app");
  EXPECT_EQ(find_any_command(""), nullptr);
  EXPECT_EQ(find_any_command("read-app-log"), nullptr);
  EXPECT_EQ(find_any_command("Connect"), nullptr);
  EXPECT_EQ(find_any_command("connect "), nullptr);
}

// What the declaration files declare, read from their rows: `family NAME ...` and, under it,
// `  command NAME WHERE ...`.
struct Declared {
  // A multiset keeps repeats, so a name declared twice does not compare equal to one row in the
  // table.
  std::multiset<std::string> names;
  std::size_t on_calling_thread = 0;
  std::set<std::string> task_families;
};

// Reads the folder itself, without its subfolders. A folder that does not exist makes the iterator
// throw, which fails the test.
Declared read_declarations(const std::filesystem::path& folder) {
  Declared declared;
  std::vector<std::filesystem::path> files;
  // The order of directory entries is unspecified. No sort is needed, because the results go into
  // ordered sets and a counter.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".kc") files.push_back(entry.path());
  }
  for (const auto& file : files) {
    std::ifstream in(file);
    // Starts empty for each file, so a command belongs to the last `family` row above it in the
    // same file.
    std::string family;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string first, name, where;
      // Extraction skips leading spaces, so one statement serves both row forms. A row with fewer
      // than three words leaves the remaining strings empty.
      words >> first >> name >> where;
      if (line.starts_with("family ")) family = name;
      // The two leading spaces are part of the match; comments, blank rows and rows with another
      // indent are passed over.
      if (!line.starts_with("  command ")) continue;
      declared.names.insert(name);
      // Any other word, or none at all, counts the command as one for the task pool.
      if (where == "on_calling_thread") {
        ++declared.on_calling_thread;
      } else {
        // Table rows carry the family with this prefix: `app` in a declaration is `commands/app`
        // in the row.
        declared.task_families.insert("commands/" + family);
      }
    }
  }
  return declared;
}

TEST(AppCommands, TheTableHoldsEveryDeclaredCommandOnce) {
  const Declared declared = read_declarations(KORVEL_DESKTOP_DECLARATIONS);
  // Without this, an empty folder and an empty table would agree and the test would pass having
  // compared nothing.
  ASSERT_FALSE(declared.names.empty());
  std::multiset<std::string> names;
  std::set<std::string> task_families;
  std::size_t on_calling_thread = 0;
  for (const CommandRow& row : all_command_rows()) {
    names.emplace(row.name);
    if (row.runs_on == CommandRunsOn::CallingThread) {
      ++on_calling_thread;
    } else {
      task_families.emplace(row.family);
    }
  }
  // Compares how often each name occurs as well as which names there are, so a missing, extra or
  // doubled row fails here.
  EXPECT_EQ(names, declared.names);
  EXPECT_EQ(on_calling_thread, declared.on_calling_thread);
  EXPECT_EQ(task_families, declared.task_families);
}

TEST(AppCommands, ParameterRowsCarryCamelCaseKeysAndInjectedParts) {
  const CommandRow* row = find_app_command("send_frontend_diagnostics_response");
  ASSERT_NE(row, nullptr);
  // Stops the test before the indexing below can run past the end of a shorter list.
  ASSERT_EQ(row->params.size(), 4u);
  // Injected parts have their place in the same list as the values, so the first key from the
  // payload is at index 1.
  EXPECT_EQ(row->params[0].injected, Injected::State);
  EXPECT_EQ(row->params[1].key, "requestId");
  EXPECT_TRUE(row->params[1].required);
  EXPECT_EQ(row->params[2].key, "lines");
  EXPECT_EQ(row->params[3].key, "error");
  EXPECT_FALSE(row->params[3].required);
  EXPECT_EQ(find_app_command("request_window_attention")->params[0].injected, Injected::Window);
}

TEST(AppCommands, ArgumentsAreReadByKeyWithOptionalNullAndExtraKeys) {
  // `json` is sent as null and reads as none, while `other` matches no parameter and is ignored.
  auto perf = read_send_app_perf_response_args(
      payload(R"({"requestId":"r","json":null,"error":"e","other":1})"));
  ASSERT_TRUE(perf);
  EXPECT_EQ(perf->request_id, "r");
  EXPECT_FALSE(perf->json);
  EXPECT_EQ(perf->error, "e");

  // `limit` is optional, so an empty object is enough for the read to succeed.
  auto log = read_read_app_log_args(payload("{}"));
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->limit);
  EXPECT_EQ(read_read_app_log_args(payload(R"({"limit":20})"))->limit, 20u);

  auto diagnostics = read_send_frontend_diagnostics_response_args(
      payload(R"({"requestId":"r","lines":["a","b"]})"));
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(diagnostics->lines, (std::vector<std::string>{"a", "b"}));

  auto notification = read_show_native_notification_args(
      payload(R"({"title":"t","body":"b","target":"x","silent":true})"));
  ASSERT_TRUE(notification);
  EXPECT_TRUE(notification->silent);
  EXPECT_EQ(read_notifications_list_args(payload(R"({"sinceMs":-5})"))->since_ms, -5);
}

TEST(AppCommands, RefusedArgumentsNameTheFirstFailingKey) {
  struct Case {
    // A function rather than a string, so the read happens in the loop below. It returns a copy of
    // the message, since the result that holds it is gone after the statement.
    std::function<std::string()> error;
    std::string expected;
  };
  // Parameters are checked in order: with `title` and `target` present, the message names `body`.
  // An array has no keys, so `[]` gives the same missing key text as an object without the key,
  // whereas a byte payload gets words of its own.
  const std::vector<Case> cases = {
      {[] { return read_show_native_notification_args(payload("{}")).error().message; },
       "invalid args `title` for command `show_native_notification`: command "
       "show_native_notification missing required key title"},
      {[] {
         return read_show_native_notification_args(payload(R"({"title":"t","target":"x"})"))
             .error()
             .message;
       },
       "invalid args `body` for command `show_native_notification`: command "
       "show_native_notification missing required key body"},
      {[] { return read_notifications_list_args(payload("[]")).error().message; },
       "invalid args `sinceMs` for command `notifications_list`: command notifications_list "
       "missing required key sinceMs"},
      {[] {
         return read_read_app_log_args(InvokePayload(std::vector<std::uint8_t>{1, 2}))
             .error()
             .message;
       },
       "invalid args `limit` for command `read_app_log`: command read_app_log expected a value "
       "for key limit but the IPC call used a bytes payload"},
  };
  for (const Case& test : cases) EXPECT_EQ(test.error(), test.expected);

  // A value of the wrong type, or a required one sent as null, fails with the reader's text.
  for (std::string_view text :
       {R"({"sinceMs":"5"})", R"({"sinceMs":null})", R"({"sinceMs":1.5})"}) {
    // A null for this required key gives a type error and not the missing key text, so the two
    // cases stay distinguishable to the caller.
    auto args = read_notifications_list_args(payload(text));
    ASSERT_FALSE(args) << text;
    EXPECT_TRUE(args.error().message.starts_with(
        "invalid args `sinceMs` for command `notifications_list`: invalid type: "))
        << args.error().message;
  }
  // `limit` refuses a negative number, unlike `sinceMs`, which took -5 above.
  EXPECT_FALSE(read_read_app_log_args(payload(R"({"limit":-1})")));
  // One element of the wrong type refuses the whole list; the good `a` before it is not kept.
  EXPECT_FALSE(read_send_frontend_diagnostics_response_args(
      payload(R"({"requestId":"r","lines":["a",2]})")));
  // Commands without value parameters accept any payload, bytes included.
  EXPECT_TRUE(read_clear_app_log_args(InvokePayload(std::vector<std::uint8_t>{1})));
}

}  // namespace
}  // namespace korvel::desktop

// Windows scripts, command lines and tool outputs, against samples recorded on Windows.

#include <gtest/gtest.h>

#include "platform/windows_text/windows_text.h"

namespace korvel::windows {
namespace {

using platform::ServiceState;

constexpr const char* kScQueryRunning =
    "\r\nSERVICE_NAME: korveld \r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
    "        STATE              : 4  RUNNING \r\n"
    "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
    "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
    "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
    "        CHECKPOINT         : 0x0\r\n"
    "        WAIT_HINT          : 0x0\r\n";

constexpr const char* kScQc =
    "[SC] QueryServiceConfig SUCCESS\r\n\r\n"
    "SERVICE_NAME: korveld\r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
    "        START_TYPE         : 2   AUTO_START\r\n"
    "        ERROR_CONTROL      : 1   NORMAL\r\n"
    "        BINARY_PATH_NAME   : \"C:\\Program Files\\Korvel\\korveld.exe\" --config "
    "\"C:\\ProgramData\\Korvel\\config.toml\"\r\n"
    "        LOAD_ORDER_GROUP   :\r\n"
    "        TAG                : 0\r\n"
    "        DISPLAY_NAME       : Korvel Daemon\r\n"
    "        DEPENDENCIES       :\r\n"
    "        SERVICE_START_NAME : LocalSystem\r\n";

TEST(ScExe, ReadsStateAndCommandLine) {
  EXPECT_EQ(windows_text::parse_service_state(kScQueryRunning), ServiceState::running());
  std::string stopped = kScQueryRunning;
  stopped.replace(stopped.find("4  RUNNING"), 10, "1  STOPPED");
  EXPECT_EQ(windows_text::parse_service_state(stopped), ServiceState::stopped());
  std::string pending = kScQueryRunning;
  pending.replace(pending.find("4  RUNNING"), 10, "3  STOP_PENDING");
  EXPECT_EQ(windows_text::parse_service_state(pending), ServiceState::other_state("STOP_PENDING"));
  EXPECT_EQ(windows_text::parse_service_state(
                "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n"),
            ServiceState::other_state("unknown"));
  EXPECT_EQ(windows_text::parse_service_state("        STATE              : 4\r\n"),
            ServiceState::other_state("unknown"));

  auto binary = windows_text::sc_output_field(kScQc, "BINARY_PATH_NAME");
  ASSERT_TRUE(binary);
  EXPECT_EQ(*binary,
            "\"C:\\Program Files\\Korvel\\korveld.exe\" --config "
            "\"C:\\ProgramData\\Korvel\\config.toml\"");
  windows_text::ServiceCommand command = windows_text::split_service_command(*binary);
  EXPECT_EQ(command.program, "C:\\Program Files\\Korvel\\korveld.exe");
  EXPECT_EQ(command.config, "C:\\ProgramData\\Korvel\\config.toml");
  EXPECT_EQ(windows_text::split_service_command("C:\\k.exe --config").config, std::nullopt);
  EXPECT_EQ(windows_text::split_service_command("\"\" --config x").program, "");
  EXPECT_EQ(windows_text::split_service_command("   ").program, std::nullopt);
  EXPECT_EQ(windows_text::sc_output_field(kScQc, "binary_path_name"), std::nullopt);
}

TEST(ScExe, FailureReasons) {
  EXPECT_EQ(windows_text::command_failure_text("", "", 1), "exit status exit code: 1");
  EXPECT_EQ(windows_text::command_failure_text("", "", 0xC0000005u),
            "exit status exit code: 0xc0000005");
  EXPECT_EQ(windows_text::command_failure_text(
                "[SC] ControlService FAILED 1062:\r\n\r\nThe service has not been "
                "started.\r\n",
                "  \r\n", 1062),
            "[SC] ControlService FAILED 1062:\r\n\r\nThe service has not been started.");
  EXPECT_EQ(windows_text::command_failure_text("out", " err \n", 1), "err");
}

TEST(PowerShell, QuotesAndRefuses) {
  EXPECT_EQ(*windows_text::powershell_single_quote("C:\\Users\\O'Brien\\Korvel"),
            "'C:\\Users\\O''Brien\\Korvel'");
  EXPECT_FALSE(windows_text::powershell_single_quote("C:\\a\nRemove-Item C:\\"));
  // PowerShell ends a literal at a typographic single quote as well: each is doubled alike, and
  // the other characters of the same block are left as they are.
  EXPECT_EQ(*windows_text::powershell_single_quote("C:\\O\u2019Brien\u2018\u201A\u201B"),
            "'C:\\O\u2019\u2019Brien\u2018\u2018\u201A\u201A\u201B\u201B'");
  EXPECT_EQ(*windows_text::powershell_single_quote("\u2014\u201C\u2097"), "'\u2014\u201C\u2097'");
  EXPECT_EQ(windows_text::powershell_encoded_command("Get-Date"), "RwBlAHQALQBEAGEAdABlAA==");
  EXPECT_EQ(windows_text::powershell_encoded_command("\xC3\xA9"), "6QA=");
}

TEST(CmdLine, QuotesArguments) {
  EXPECT_EQ(*windows_text::cmd_quote_argument("C:\\Program Files\\K\\"),
            "\"C:\\Program Files\\K\\\\\"");
  EXPECT_EQ(*windows_text::cmd_quote_argument("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(*windows_text::cmd_quote_argument("a\\\\\"b"), "\"a\\\\\\\\\\\"b\"");
  EXPECT_FALSE(windows_text::cmd_quote_argument("a\nb"));
}

TEST(WindowsTools, TasklistWhereRegistryIcacls) {
  constexpr const char* tasklist =
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\"KORVELD.EXE\",\"4312\",\"Services\",\"0\",\"41,220 K\"\r\n"
      "\"broken line\r\n"
      "\"claude.exe\",\"x12\",\"Console\",\"1\",\"1 K\"\r\n";
  auto entries = windows_text::parse_tasklist_csv(tasklist);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].image, "KORVELD.EXE");
  EXPECT_EQ(entries[1].pid, 4312u);
  EXPECT_TRUE(windows_text::tasklist_has_node_daemon(tasklist));
  EXPECT_FALSE(windows_text::tasklist_has_node_daemon(
      "INFO: No tasks are running which match the specified criteria.\r\n"));

  EXPECT_EQ(windows_text::where_first_line(
                "C:\\Users\\a\\AppData\\Roaming\\npm\\claude.cmd\r\nC:\\other\\claude.cmd\r\n"),
            "C:\\Users\\a\\AppData\\Roaming\\npm\\claude.cmd");
  EXPECT_EQ(windows_text::where_first_line("\r\n"), std::nullopt);

  constexpr const char* reg =
      "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\korveld\r\n"
      "    ImagePath    REG_EXPAND_SZ    \"C:\\Program Files\\Korvel\\korveld.exe\" --config "
      "\"C:\\c.toml\"\r\n\r\n";
  EXPECT_EQ(windows_text::reg_query_value(reg, "ImagePath"),
            "\"C:\\Program Files\\Korvel\\korveld.exe\" --config \"C:\\c.toml\"");
  EXPECT_EQ(windows_text::reg_query_value(reg, "Image"), std::nullopt);
  EXPECT_EQ(
      windows_text::reg_query_value(
          "ERROR: The system was unable to find the specified registry key or value.", "ImagePath"),
      std::nullopt);

  auto acl =
      windows_text::restrict_path_acl_arguments("C:\\T\\korvel-install-x", "DESKTOP\\ann", true);
  ASSERT_TRUE(acl);
  std::vector<std::string> expected{"C:\\T\\korvel-install-x",
                                    "/inheritance:r",
                                    "/grant:r",
                                    "*S-1-5-18:(OI)(CI)F",
                                    "/grant:r",
                                    "*S-1-5-32-544:(OI)(CI)F",
                                    "/grant:r",
                                    "DESKTOP\\ann:(OI)(CI)F"};
  EXPECT_EQ(*acl, expected);
  EXPECT_FALSE(windows_text::restrict_path_acl_arguments("C:\\T", "ann\n", false));
}

}  // namespace
}  // namespace korvel::windows

// The update helper's script and PowerShell's words for it, and the program's end a while after
// the helper has started.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/update/update_script.h"
#include "app/waits/program_end.h"

namespace korvel::app {
namespace {

const UpdateScriptPaths kPaths{
    "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\korvel-update-1\\korvel-update.log",
    "C:\\Users\\O'Brien\\AppData\\Local\\dev.tessim.korvel\\updates\\setup.exe",
    "C:\\Program Files\\Korvel\\korvel-app.exe"};

TEST(UpdateScript, OpensWithTheThreePathsAsSingleQuotedLiteralsAndEndsEveryLineInCrLf) {
  auto text = update_script_text(kPaths);
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_TRUE(text->starts_with(
      "$log = 'C:\\Users\\O''Brien\\AppData\\Local\\Temp\\korvel-update-1\\korvel-update.log'\r\n"
      "$installer = 'C:\\Users\\O''Brien\\AppData\\Local\\dev.tessim.korvel\\updates\\setup.exe'"
      "\r\n$oldApp = 'C:\\Program Files\\Korvel\\korvel-app.exe'\r\n"))
      << *text;
  ASSERT_TRUE(text->ends_with("\r\n"));
  for (std::size_t at = 0; at < text->size(); ++at) {
    if ((*text)[at] == '\n') {
      ASSERT_TRUE(at > 0 && (*text)[at - 1] == '\r') << "byte " << at;
    }
    if ((*text)[at] == '\r') {
      ASSERT_TRUE(at + 1 < text->size() && (*text)[at + 1] == '\n') << "byte " << at;
    }
  }
  // No other single-quoted path: the values stand only in the assignments.
  EXPECT_EQ(text->find("O'Brien"), std::string::npos);
  EXPECT_EQ(text->find("O''Brien", text->find("$oldApp")), std::string::npos);
}

TEST(UpdateScript, TakesItsStepsInOrderWithTheirWaitsNamesAndLogLines) {
  auto text = update_script_text(kPaths);
  ASSERT_TRUE(text);
  const char* const steps[] = {
      "$ErrorActionPreference = 'Continue'",
      "'yyyy-MM-dd HH:mm:ss'",
      "GetFileNameWithoutExtension($oldApp)",
      "'korvel-update start (installer=' + $installer + ', oldApp=' + $oldApp + ')'",
      "$round -lt 20",
      "Get-Process -Name $oldAppName",
      "Start-Sleep -Milliseconds 500",
      "'force-killing lingering ' + $lingering.ProcessName + ' PID ' + $lingering.Id",
      "Stop-Process -Id $lingering.Id -Force",
      "'kill failed: '",
      "Start-Sleep -Seconds 1",
      "'running installer'",
      "Start-Process -FilePath $installer -ArgumentList '/S' -PassThru",
      "'installer launch FAILED: '",
      "exit 1",
      "WaitForExit(600000)",
      "'installer still running after 600s, killing PID ' + $proc.Id",
      "Stop-Process -Id $proc.Id -Force",
      "'installer exit code: ' + $code",
      "if ($code -ne 0) { exit $code }",
      "Remove-Item -LiteralPath $installer",
      "'installer cleanup failed: '",
      "Start-Sleep -Seconds 1",
      "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvel'",
      "'InstallLocation'",
      "Trim('\"')",
      "Join-Path $env:LOCALAPPDATA 'Korvel'",
      "Join-Path $installDir 'korvel-app.exe'",
      "'launching ' + $newApp",
      "Start-Process -FilePath $newApp",
      "'done'",
      "'relaunch FAILED: '",
  };
  std::size_t at = 0;
  for (const char* step : steps) {
    const std::size_t found = text->find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << step;
    at = found + 1;
  }
}

TEST(UpdateScript, RefusesAPathThatWouldEndItsLiteral) {
  for (const char* path : {"C:\\a\r\nRemove-Item C:\\", "C:\\a\nb", "C:\\a\x1b"}) {
    UpdateScriptPaths paths = kPaths;
    paths.installer = path;
    EXPECT_FALSE(update_script_text(paths)) << path;
  }
}

TEST(UpdateScript, LosesTheLongPathPrefixButKeepsItsUncForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\Users\\ann\\setup.exe", "C:\\Users\\ann\\setup.exe"},
      {"\\\\?\\UNC\\server\\share\\setup.exe", "\\\\?\\UNC\\server\\share\\setup.exe"},
      {"C:\\Users\\ann\\setup.exe", "C:\\Users\\ann\\setup.exe"},
      {"\\\\server\\share\\setup.exe", "\\\\server\\share\\setup.exe"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(without_long_path_prefix(given), expected) << given;
  }
}

TEST(UpdateScript, PowerShellRunsTheFileHiddenWithoutProfileOrPrompt) {
  EXPECT_EQ(update_helper_arguments("C:\\T\\korvel-update-x\\korvel-update.ps1"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-WindowStyle", "Hidden", "-File",
                                      "C:\\T\\korvel-update-x\\korvel-update.ps1"}));
}

TEST(ProgramEnd, EndsTheProgramOnceAfterItsWhileUnlessStoppedFirst) {
  {
    std::atomic<int> ended{0};
    ProgramEnd end;
    end.set_ender([&] { ++ended; });
    ASSERT_TRUE(end.end_after(std::chrono::milliseconds(0)));
    EXPECT_TRUE(end.end_after(std::chrono::milliseconds(0)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end.stop();
    EXPECT_EQ(ended.load(), 1);
  }
  {
    // The program's own end comes first: the request's wait ends with it, and nothing is asked.
    std::atomic<int> ended{0};
    ProgramEnd end;
    end.set_ender([&] { ++ended; });
    ASSERT_TRUE(end.end_after(std::chrono::hours(1)));
    end.stop();
    EXPECT_EQ(ended.load(), 0);
    EXPECT_FALSE(end.end_after(std::chrono::milliseconds(0)));
  }
  {
    ProgramEnd end;
    EXPECT_FALSE(end.end_after(std::chrono::milliseconds(0)));
  }
}

}  // namespace
}  // namespace korvel::app

/*
 * Builds the PowerShell script that finishes an update once the application has closed, and the
 * arguments that run it. The script waits for the old process, kills what is left of it, runs the
 * installer silently and starts the installed application. update_script_text puts the three paths
 * in front of these fixed steps as variables.
 */
#include "app/update/update_script.h"

#include "core/result/result_try.h"
#include "platform/windows_text/windows_text.h"

namespace korvel::app {

namespace {

// After the three assignments. Lines end in "\n" here; the script's text has CR LF.
constexpr std::string_view kSteps = R"ps1($ErrorActionPreference = 'Continue'
function Write-Log([string]$message) {
  $line = '[' + (Get-Date -Format 'yyyy-MM-dd HH:mm:ss') + '] ' + $message + "`r`n"
  [System.IO.File]::AppendAllText($log, $line, (New-Object System.Text.UTF8Encoding($false)))
}
$oldAppName = [System.IO.Path]::GetFileNameWithoutExtension($oldApp)
Write-Log ('korvel-update start (installer=' + $installer + ', oldApp=' + $oldApp + ')')
for ($round = 0; $round -lt 20; $round++) {
  if (-not (Get-Process -Name $oldAppName -ErrorAction SilentlyContinue)) { break }
  Start-Sleep -Milliseconds 500
}
# The webview's host processes can outlive the application's exit for a moment.
foreach ($lingering in @(Get-Process -Name $oldAppName -ErrorAction SilentlyContinue)) {
  Write-Log ('force-killing lingering ' + $lingering.ProcessName + ' PID ' + $lingering.Id)
  try { Stop-Process -Id $lingering.Id -Force -ErrorAction Stop } catch { Write-Log ('kill failed: ' + $_) }
}
Start-Sleep -Seconds 1
Write-Log 'running installer'
try {
  $proc = Start-Process -FilePath $installer -ArgumentList '/S' -PassThru -ErrorAction Stop
} catch {
  Write-Log ('installer launch FAILED: ' + $_)
  exit 1
}
# A silent installer that blocks forever must not leave the user with a closed application and
# no error: past its wait it is killed and the application started again.
$exited = $false
try { $exited = $proc.WaitForExit(600000) } catch { $exited = $false }
if (-not $exited) {
  Write-Log ('installer still running after 600s, killing PID ' + $proc.Id)
  try { Stop-Process -Id $proc.Id -Force -ErrorAction Stop } catch { Write-Log ('kill failed: ' + $_) }
} else {
  $code = $proc.ExitCode
  Write-Log ('installer exit code: ' + $code)
  if ($code -ne 0) { exit $code }
  try { Remove-Item -LiteralPath $installer -Force -ErrorAction Stop } catch { Write-Log ('installer cleanup failed: ' + $_) }
}
Start-Sleep -Seconds 1
$installDir = $null
$entry = Get-ItemProperty -LiteralPath 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel' -Name 'InstallLocation' -ErrorAction SilentlyContinue
if ($entry -and $entry.InstallLocation) { $installDir = ([string]$entry.InstallLocation).Trim('"') }
if (-not $installDir) { $installDir = Join-Path $env:LOCALAPPDATA 'Korvel' }
$newApp = Join-Path $installDir 'korvel-app.exe'
Write-Log ('launching ' + $newApp)
try {
  Start-Process -FilePath $newApp -ErrorAction Stop
  Write-Log 'done'
} catch {
  Write-Log ('relaunch FAILED: ' + $_)
}
)ps1";

}  // namespace

// Each path becomes a single-quoted PowerShell literal, in which a $ is not expanded. A path that
// cannot be quoted returns its error before any script text is built.
Result<std::string> update_script_text(const UpdateScriptPaths& paths) {
  KORVEL_ASSIGN_OR_RETURN(auto log, windows_text::powershell_single_quote(paths.log));
  KORVEL_ASSIGN_OR_RETURN(auto installer, windows_text::powershell_single_quote(paths.installer));
  KORVEL_ASSIGN_OR_RETURN(auto old_app, windows_text::powershell_single_quote(paths.old_app));
  // The assignments must come first, because the steps read $log, $installer and $oldApp from
  // their first lines on.
  const std::string lines = "$log = " + log + "\n$installer = " + installer +
                            "\n$oldApp = " + old_app + "\n" + std::string(kSteps);
  std::string text;
  // Leaves room for one added character in 16, so 1600 become 1700; with more line breaks the
  // string simply grows.
  text.reserve(lines.size() + lines.size() / 16);
  for (char c : lines) {
    // Turns each "\n" into "\r\n". The input must hold bare "\n" only, as an existing CR would be
    // doubled.
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

std::string without_long_path_prefix(std::string path) {
  // Tested first because such a path also matches the shorter prefix: cutting 4 characters from
  // \\?\UNC\host\share would leave UNC\host\share, a relative path.
  if (path.starts_with("\\\\?\\UNC\\")) return path;
  // Makes \\?\C:\App\a.exe into C:\App\a.exe.
  if (path.starts_with("\\\\?\\")) path.erase(0, 4);
  return path;
}

// -File must stay last with the script right after it, since PowerShell passes whatever follows to
// the script. -NoProfile keeps the user's profile scripts out of the run, and the execution policy
// given here applies to this process alone.
std::vector<std::string> update_helper_arguments(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle",
          "Hidden",     "-File",           std::string(script)};
}

}  // namespace korvel::app

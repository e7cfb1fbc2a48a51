// The Windows program check (local_boundary/program.h) of one path, said on standard output for
// a test that lays the files and folders out as another account would (program_check_test.py):
//
//   program_check.exe program PATH   open_program_file: "ok\t{path reached}", else
//                                     "refused\t{reason}" or "system\t{the system's words}"
//   program_check.exe code PATH      open_code_file (a library this program would load), the same
//   program_check.exe folder PATH    program_folder_refusal: "ok", else "refused\t{reason}"
//   program_check.exe held PATH      open_program_file, then an open of the file for writing and
//                                     its rename, while the check holds it and once it let it go:
//                                     "write\t{refused|done}" and "rename\t{refused|done}", twice,
//                                     after the check's line
//
// Ends with 0 once it has said it; 2 when used otherwise.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "platform/local_boundary/program.h"

namespace {

namespace fs = std::filesystem;
using korvel::files::path_utf8;
namespace boundary = korvel::platform::local_boundary;

void say(std::string_view first, std::string_view second = {}) {
  std::string line(first);
  if (!second.empty()) line += "\t" + std::string(second);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// What another program may do to the file while the check holds it.
void try_others_changes(const fs::path& path) {
  const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  say("write", writer == INVALID_HANDLE_VALUE ? "refused" : "done");
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  fs::path moved = path;
  moved += L".moved";
  const bool renamed = ::MoveFileExW(path.c_str(), moved.c_str(), 0) != 0;
  say("rename", renamed ? "done" : "refused");
  if (renamed) ::MoveFileExW(moved.c_str(), path.c_str(), 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: program_check.exe program|code|folder|held PATH\n", stderr);
    return 2;
  }
  const std::wstring_view mode = argv[1];
  const fs::path path = argv[2];
  if (mode == L"folder") {
    const auto refusal = boundary::program_folder_refusal(path);
    if (refusal) {
      say("refused", *refusal);
    } else {
      say("ok");
    }
    return 0;
  }
  if (mode != L"program" && mode != L"code" && mode != L"held") return 2;
  auto checked =
      mode == L"code" ? boundary::open_code_file(path) : boundary::open_program_file(path);
  if (!checked) {
    if (!checked.error().reason.empty()) {
      say("refused", checked.error().reason);
    } else {
      say("system", korvel::files::os_error_text(checked.error().code));
    }
    return 0;
  }
  say("ok", path_utf8(checked->path()));
  if (mode != L"held") return 0;
  try_others_changes(path);
  { [[maybe_unused]] const auto let_go = std::move(*checked); }
  try_others_changes(path);
  return 0;
}

// stand_in_tailscale.exe, installed as tailscale.exe: asked "status --json", it prints the file
// status.json beside it, as Tailscale's command line prints the tailnet's state; any other
// question, or no such file, ends with 2 and says nothing on its standard output.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The folder of this program, with its closing backslash; empty when it cannot be read.
std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wstring(argv[1]) != L"status" || std::wstring(argv[2]) != L"--json") {
    std::fprintf(stderr, "stand_in_tailscale: only \"status --json\" is answered\n");
    return 2;
  }
  const std::wstring folder = own_folder();
  if (folder.empty()) return 2;
  HANDLE file = ::CreateFileW((folder + L"status.json").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  DWORD got = 0;
  int status = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    DWORD wrote = 0;
    if (!::WriteFile(out, buffer, got, &wrote, nullptr) || wrote != got) {
      status = 2;
      break;
    }
  }
  ::CloseHandle(file);
  return status;
}

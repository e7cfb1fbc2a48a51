// stand_in_powershell.exe, put where the system's PowerShell lies in a test's own prefix (Wine
// has none): it writes what it was started with beside itself, its arguments (arguments.txt,
// UTF-8, one a line), the kind of each of its standard handles (streams.txt: "char" for the null
// device, "pipe", "disk", "none") and a copy of the script its "-File" argument names
// (script.ps1), then ends with 0. Without arguments it says how it is used and ends with 2.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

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

std::string utf8_of(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

bool write_whole(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok =
      bytes.empty() ||
      (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
       wrote == bytes.size());
  ::CloseHandle(file);
  return ok;
}

bool read_whole(const std::wstring& path, std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    bytes.append(buffer, got);
  }
  ::CloseHandle(file);
  return true;
}

const char* kind_of(DWORD standard) {
  const HANDLE handle = ::GetStdHandle(standard);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "disk";
    default:
      return "unknown";
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "stand_in_powershell: started as PowerShell, with its arguments\n");
    return 2;
  }
  const std::wstring folder = own_folder();
  if (folder.empty()) return 3;
  std::string arguments;
  std::wstring script;
  for (int i = 1; i < argc; ++i) {
    arguments += utf8_of(argv[i]) + "\n";
    if (std::wstring(argv[i]) == L"-File" && i + 1 < argc) script = argv[i + 1];
  }
  std::string streams = std::string(kind_of(STD_INPUT_HANDLE)) + " " + kind_of(STD_OUTPUT_HANDLE) +
                        " " + kind_of(STD_ERROR_HANDLE) + "\n";
  std::string text;
  if (!script.empty() && !read_whole(script, text)) return 4;
  if (!write_whole(folder + L"script.ps1", text) ||
      !write_whole(folder + L"streams.txt", streams) ||
      !write_whole(folder + L"arguments.txt", arguments)) {
    return 5;
  }
  return 0;
}

// stand_in_service.exe [--record FILE] [--config PATH]: the node daemon's service in a Wine
// prefix's service manager. Started by the manager, it says it runs, writes "start" to FILE (where
// one is named), answers `GET /identify` on 127.0.0.1 at the `port` of the settings PATH names
// (where they name one), as a node that listens does, and ends when the manager asks it to stop,
// writing "stop" first. Run by hand with --record it says so and ends with 125; run by hand with
// --config alone (or nothing, for the settings in %APPDATA%\tessim\Korvel\config) it is the node a
// user install starts itself: it answers there as a program of its own for at most ten minutes
// (whoever started it ends it sooner), and ends with 0.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

struct Service {
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE stop = nullptr;
  std::wstring record;
};

// The value of an option of the process's command line; empty without one.
std::wstring argument(const wchar_t* option) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {};
  std::wstring value;
  for (int at = 1; at + 1 < count; at += 2) {
    if (std::wstring(words[at]) == option) value = words[at + 1];
  }
  ::LocalFree(words);
  return value;
}

std::wstring record_argument() {
  return argument(L"--record");
}

// The `port = N` line of the settings, 0 without one.
unsigned short settings_port(const std::wstring& config) {
  std::ifstream file{std::filesystem::path(config)};
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("port = ", 0) == 0) {
      const unsigned long port = std::strtoul(line.c_str() + 7, nullptr, 10);
      return port > 0 && port < 65536 ? static_cast<unsigned short>(port) : 0;
    }
  }
  return 0;
}

// Answers every connection to 127.0.0.1:port as a node answers `GET /identify`, until the
// listener is closed.
void answer_identify(SOCKET listener) {
  static const std::string kBody =
      "{\"identity\":\"0000000000000000000000000000000000000000000000000000000000000000\","
      "\"version\":\"0.0.0\"}";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + kBody;
  while (true) {
    const SOCKET peer = ::accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    std::string asked;
    char buffer[1024];
    while (asked.find("\r\n\r\n") == std::string::npos && asked.size() < 16384) {
      const int got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      asked.append(buffer, static_cast<std::size_t>(got));
    }
    (void)::send(peer, answer.data(), static_cast<int>(answer.size()), 0);
    ::shutdown(peer, SD_SEND);
    ::closesocket(peer);
  }
}

SOCKET listen_on(unsigned short port) {
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return listener;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = ::htons(port);
  at.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 8) != 0) {
    ::closesocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

void tell(Service& service, DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = 2000;
  (void)::SetServiceStatus(service.status_handle, &status);
}

void write_record(const Service& service, const char* word) {
  if (service.record.empty()) return;
  HANDLE file = ::CreateFileW(service.record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = std::string(word) + "\n";
  DWORD wrote = 0;
  (void)::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  ::CloseHandle(file);
}

DWORD WINAPI handle_control(DWORD control, DWORD, void*, void* context) {
  auto& service = *static_cast<Service*>(context);
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    tell(service, SERVICE_STOP_PENDING);
    ::SetEvent(service.stop);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// The manager's callbacks take no context of ours but the handler's: the service's state lives
// here, for the service's whole run.
void WINAPI service_main(DWORD, wchar_t**) {
  Service service;
  service.record = record_argument();
  service.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (service.stop == nullptr) return;
  service.status_handle = ::RegisterServiceCtrlHandlerExW(L"korveld", &handle_control, &service);
  if (service.status_handle != nullptr) {
    WSADATA winsock;
    const bool network = ::WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
    const unsigned short port = network ? settings_port(argument(L"--config")) : 0;
    const SOCKET listener = port != 0 ? listen_on(port) : INVALID_SOCKET;
    std::thread answers;
    if (listener != INVALID_SOCKET) answers = std::thread(answer_identify, listener);
    tell(service, SERVICE_RUNNING);
    write_record(service, "start");
    (void)::WaitForSingleObject(service.stop, INFINITE);
    write_record(service, "stop");
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    if (answers.joinable()) answers.join();
    if (network) ::WSACleanup();
    tell(service, SERVICE_STOPPED);
  }
  ::CloseHandle(service.stop);
}

// The node a user install starts: it answers until its bound, unless it is ended first.
int run_as_a_program(const std::wstring& config) {
  WSADATA winsock;
  if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 125;
  const unsigned short port = settings_port(config);
  const SOCKET listener = port != 0 ? listen_on(port) : INVALID_SOCKET;
  if (listener == INVALID_SOCKET) {
    std::fprintf(stderr, "stand_in_service: cannot listen on the settings' port %u\n", port);
    return 125;
  }
  std::thread answers(answer_identify, listener);
  constexpr DWORD kMostMilliseconds = 600 * 1000;
  ::Sleep(kMostMilliseconds);
  ::closesocket(listener);
  answers.join();
  ::WSACleanup();
  return 0;
}

}  // namespace

// The settings a node named none reads: config.toml in the roaming application-data folder, then
// tessim\Korvel\config, as a user install's sign-in value leaves them unnamed.
std::wstring default_config() {
  const wchar_t* roaming = _wgetenv(L"APPDATA");
  if (roaming == nullptr || *roaming == L'\0') return {};
  return std::wstring(roaming) + L"\\tessim\\Korvel\\config\\config.toml";
}

int wmain(int, wchar_t**) {
  std::wstring config = argument(L"--config");
  if (record_argument().empty() && config.empty()) config = default_config();
  if (record_argument().empty() && config.empty()) {
    std::fprintf(stderr, "usage: stand_in_service.exe [--record FILE] [--config PATH]\n");
    return 2;
  }
  // The manager names the service in this table; an own-process service takes any name.
  wchar_t name[] = L"";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &service_main}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD failed = ::GetLastError();
    if (record_argument().empty() && failed == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      return run_as_a_program(config);
    }
    std::fprintf(stderr, "stand_in_service: not started by the service manager (error %lu)\n",
                 failed);
    return 125;
  }
  return 0;
}

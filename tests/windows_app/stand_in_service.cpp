// stand_in_service.exe --record FILE [--config PATH]: the node daemon's service in a Wine prefix's
// service manager. Started by the manager, it says it runs, writes "start" to FILE, and ends when
// the manager asks it to stop, writing "stop" first; --config is only taken, as the daemon's
// command line has it. Run by hand (not by the manager) it says so and ends with 125.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

struct Service {
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE stop = nullptr;
  std::wstring record;
};

// The --record argument of the process's command line; empty without one.
std::wstring record_argument() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {};
  std::wstring record;
  for (int at = 1; at + 1 < count; at += 2) {
    if (std::wstring(words[at]) == L"--record") record = words[at + 1];
  }
  ::LocalFree(words);
  return record;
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
    tell(service, SERVICE_RUNNING);
    write_record(service, "start");
    (void)::WaitForSingleObject(service.stop, INFINITE);
    write_record(service, "stop");
    tell(service, SERVICE_STOPPED);
  }
  ::CloseHandle(service.stop);
}

}  // namespace

int wmain(int, wchar_t**) {
  if (record_argument().empty()) {
    std::fprintf(stderr, "usage: stand_in_service.exe --record FILE [--config PATH]\n");
    return 2;
  }
  // The manager names the service in this table; an own-process service takes any name.
  wchar_t name[] = L"";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &service_main}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr, "stand_in_service: not started by the service manager (error %lu)\n",
                 ::GetLastError());
    return 125;
  }
  return 0;
}

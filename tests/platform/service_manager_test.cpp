// The node service in Windows' service manager, through the service door: registered, read back,
// registered again over itself, kept from its automatic start and removed, under a name of this
// run's own, so that no service of the machine's (or of another run's) is touched; a service of
// the user's sign-in the same, as the user's Run value of that name.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/path_text.h"
#include "platform/service.h"

namespace korvel::platform {
namespace {

class ServiceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = make_service_backend();
    name = "korvel-door-test-" + std::to_string(::GetCurrentProcessId());
    (void)backend->remove(name);
  }
  void TearDown() override { (void)backend->remove(name); }

  std::unique_ptr<ServiceBackend> backend;
  std::string name;
};

// Where the words hold spaces and quotes, the service's command line quotes them, and the
// manager's split of it gives them back as they were.
const std::filesystem::path kProgram = L"C:\\Program Files\\Korvel Node\\korveld.exe";
const std::string kConfig = "C:\\Program Data\\Korvel \"main\"\\config.toml";

bool runs_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the service manager keeps of a service, read past the door.
struct Registered {
  std::wstring display_name;
  std::wstring description;
  DWORD start_type = 0;
  DWORD failures_counted_for = 0;
  std::vector<DWORD> restarts_ms;
};

Registered read_registered(const std::string& name) {
  Registered read;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return read;
  const std::wstring wide(name.begin(), name.end());
  SC_HANDLE service = ::OpenServiceW(manager, wide.c_str(), SERVICE_QUERY_CONFIG);
  if (service != nullptr) {
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD size = 0;
    if (::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                              static_cast<DWORD>(buffer.size()), &size)) {
      const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
      if (config->lpDisplayName != nullptr) read.display_name = config->lpDisplayName;
      read.start_type = config->dwStartType;
    }
    if (::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &size)) {
      const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data());
      if (description->lpDescription != nullptr) read.description = description->lpDescription;
    }
    if (::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &size)) {
      const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
      read.failures_counted_for = actions->dwResetPeriod;
      for (DWORD i = 0; i < actions->cActions; ++i) {
        if (actions->lpsaActions[i].Type == SC_ACTION_RESTART) {
          read.restarts_ms.push_back(actions->lpsaActions[i].Delay);
        }
      }
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return read;
}

TEST(ServiceNames, TheNodesServiceIsShownAsKorvelDaemon) {
  EXPECT_EQ(service_display_name("korveld"), "Korvel Daemon");
  EXPECT_EQ(service_display_name("korvel-door-test-1"), "korvel-door-test-1");
}

TEST_F(ServiceManager, ARegisteredServiceIsReadBackAndRemoved) {
  EXPECT_EQ(backend->query(name).state, ServiceState::missing());
  EXPECT_FALSE(service_is_registered(name, false));
  const ServiceDefinition definition{"Korvel Daemon - a test's", kProgram, {"--config", kConfig}};
  ASSERT_TRUE(backend->register_service(name, definition).ok());
  EXPECT_TRUE(service_is_registered(name, false));
  ServiceInfo info = backend->query(name);
  EXPECT_EQ(info.state, ServiceState::stopped());
  EXPECT_EQ(info.program, kProgram);
  EXPECT_EQ(info.config, std::filesystem::path(L"C:\\Program Data\\Korvel \"main\"\\config.toml"));
  EXPECT_FALSE(info.user_install);
  // As the service manager keeps it: its name shown, its description, and its restarts after
  // 5, 10 and 30 s, the failures counted anew after a minute.
  const Registered registered = read_registered(name);
  EXPECT_EQ(registered.display_name, std::wstring(name.begin(), name.end()));
  EXPECT_EQ(registered.description, L"Korvel Daemon - a test's");
  EXPECT_EQ(registered.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  // Wine's service manager takes the restarts and keeps none of them (ServiceDefinition's test
  // reads the delays on every system).
  if (!runs_under_wine()) {
    EXPECT_EQ(registered.failures_counted_for, 60u);
    EXPECT_EQ(registered.restarts_ms, (std::vector<DWORD>{5000, 10000, 30000}));
  }

  // Registered again, the one service takes the new command line.
  const ServiceDefinition moved{
      "Korvel Daemon - a test's", kProgram, {"--config", "C:\\x.toml"}, false, std::nullopt};
  ASSERT_TRUE(backend->register_service(name, moved).ok());
  EXPECT_EQ(backend->query(name).config, std::filesystem::path(L"C:\\x.toml"));

  // Stopping one that does not run succeeds, and so does keeping it from its automatic start.
  EXPECT_TRUE(backend->stop(name).ok());
  EXPECT_TRUE(backend->disable(name).ok());
  EXPECT_TRUE(service_is_registered(name, false));

  EXPECT_TRUE(backend->remove(name).ok());
  EXPECT_EQ(backend->query(name).state, ServiceState::missing());
  EXPECT_FALSE(service_is_registered(name, false));
  // Removing what is not there is nothing to do.
  EXPECT_TRUE(backend->remove(name).ok());
  EXPECT_TRUE(remove_service_definition(name, false).ok());
}

// The Run value as the registry holds it, read past the door.
std::optional<std::wstring> run_value(const std::string& name) {
  const std::wstring value(name.begin(), name.end());
  wchar_t data[4096] = {};
  DWORD size = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     value.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

// A service of the user's sign-in is the user's Run value: written with the quoted command line,
// read back as the user's install that does not run, and removed with the service.
TEST_F(ServiceManager, AServiceOfTheUsersSignInIsTheRunValue) {
  const ServiceDefinition definition{"Korvel Daemon", kProgram, {"--config", kConfig}, true};
  ASSERT_TRUE(backend->register_service(name, definition).ok());
  EXPECT_TRUE(service_is_registered(name, true));
  EXPECT_FALSE(service_is_registered(name, false));
  EXPECT_EQ(run_value(name),
            std::wstring(L"\"C:\\Program Files\\Korvel Node\\korveld.exe\" \"--config\" "
                         L"\"C:\\Program Data\\Korvel \\\"main\\\"\\config.toml\""));
  ServiceInfo info = backend->query(name);
  EXPECT_EQ(info.state, ServiceState::stopped());
  EXPECT_TRUE(info.user_install);
  EXPECT_EQ(info.program, kProgram);
  EXPECT_EQ(info.config, std::filesystem::path(L"C:\\Program Data\\Korvel \"main\"\\config.toml"));
  // Nothing runs it: stopping it is nothing to do.
  EXPECT_TRUE(backend->stop(name).ok());

  EXPECT_TRUE(backend->remove(name).ok());
  EXPECT_EQ(run_value(name), std::nullopt);
  EXPECT_FALSE(service_is_registered(name, true));
  EXPECT_EQ(backend->query(name).state, ServiceState::missing());
  EXPECT_TRUE(remove_service_definition(name, true).ok());

  // A line break would add a line of its own to what the system runs: nothing is written.
  const ServiceDefinition broken{"Korvel Daemon", kProgram, {"--config", "C:\\a\nb"}, true};
  auto refused = backend->register_service(name, broken);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().full_text().find("holds a control character (0x0a)"),
            std::string::npos);
  EXPECT_EQ(run_value(name), std::nullopt);
}

// A program the test started with `words`, ended (TerminateProcess, status 0) and waited for
// with it.
class Started {
 public:
  Started(const std::filesystem::path& program, const std::wstring& words) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + words;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                         nullptr, nullptr, &start, &started)) {
      ::CloseHandle(started.hThread);
      process_ = started.hProcess;
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 0);
    EXPECT_EQ(::WaitForSingleObject(process_, 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    EXPECT_TRUE(::GetExitCodeProcess(process_, &status));
    EXPECT_EQ(status, 0u);
    ::CloseHandle(process_);
  }
  bool running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

 private:
  HANDLE process_ = nullptr;
};

// Between sign-ins the user's service is started as the system starts it at one, its program
// with the Run value's words; it runs while a process of this account runs its program, and a stop
// ends those.
TEST_F(ServiceManager, TheUsersServiceStartsRunsAndStopsByItsProgram) {
  const std::filesystem::path program = files::path_of_utf8(KORVEL_CHILD_WORDS);
  ASSERT_TRUE(backend->register_service(name, {"a test's", program, {"--wait"}, true}).ok());
  ASSERT_TRUE(backend->start(name).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (backend->query(name).state != ServiceState::running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(backend->query(name).state, ServiceState::running());
  // Started once: a second start finds it running.
  EXPECT_TRUE(backend->start(name).ok());
  // A terminal holder runs the same program: it is no daemon of the service, and keeps running
  // through the stop, its word written plain or in quotes.
  const Started holder(program, L"pty-hold --wait");
  const Started quoted(program, L"\"pty-hold\" --wait");
  ASSERT_TRUE(holder.running());
  ASSERT_TRUE(quoted.running());
  ASSERT_TRUE(backend->stop(name).ok());
  EXPECT_EQ(backend->query(name).state, ServiceState::stopped());
  EXPECT_TRUE(holder.running());
  EXPECT_TRUE(quoted.running());
  EXPECT_TRUE(backend->remove(name).ok());
  EXPECT_EQ(backend->query(name).state, ServiceState::missing());
}

TEST_F(ServiceManager, StartingAServiceThatIsNotThereSaysSo) {
  auto started = backend->start(name);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().full_text().find("opening the " + name + " service"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel::platform

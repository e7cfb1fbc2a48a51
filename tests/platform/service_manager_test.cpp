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
  ASSERT_TRUE(backend->stop(name).ok());
  EXPECT_EQ(backend->query(name).state, ServiceState::stopped());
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

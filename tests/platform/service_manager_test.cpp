// The node service in Windows' service manager, through the service door: registered, read back,
// registered again over itself, kept from its automatic start and removed, under a name of this
// run's own, so that no service of the machine's (or of another run's) is touched.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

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

TEST_F(ServiceManager, AServiceOfTheUsersLogInIsRefusedInWords) {
  const ServiceDefinition definition{"Korvel Daemon", kProgram, {}, true};
  auto registered = backend->register_service(name, definition);
  ASSERT_FALSE(registered.ok());
  EXPECT_NE(registered.error().full_text().find("Windows keeps no service of a user's log-in"),
            std::string::npos);
  EXPECT_FALSE(service_is_registered(name, false));
}

TEST_F(ServiceManager, StartingAServiceThatIsNotThereSaysSo) {
  auto started = backend->start(name);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().full_text().find("opening the " + name + " service"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel::platform

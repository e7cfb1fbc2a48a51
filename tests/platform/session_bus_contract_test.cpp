// What the session bus's naming and the desktop's notifications promise on every system, met
// through their headers alone: a bus named by the environment that is no socket of this
// account's is never used, and says why where the system has buses to name; the bus that fails
// at once is named on its own for either bus; with no session bus named there is no notifier.
// The variables are the case's own, given back as they were at its end.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/desktop_session/notifier.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/session_bus.h"
#include "platform/temporary_folder.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSessionBus = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kSystemBus = "DBUS_SYSTEM_BUS_ADDRESS";

class SessionBusContract : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = environment_value(kSessionBus);
    system_ = environment_value(kSystemBus);
  }
  void TearDown() override {
    (void)set_environment_variable(kSessionBus, session_.value_or(""));
    (void)set_environment_variable(kSystemBus, system_.value_or(""));
  }

 private:
  std::optional<std::string> session_, system_;
};

TEST_F(SessionBusContract, ABusThatIsNoSocketOfThisAccountsIsNeverUsed) {
  const fs::path nowhere =
      temporary_folder() / ("korvel-no-bus-" + std::to_string(std::random_device()()));
  const std::string address = "unix:path=" + nowhere.string();
  ASSERT_TRUE(set_environment_variable(kSessionBus, address));
  const std::optional<std::string> why = local_boundary::name_the_session_bus(std::nullopt);
  EXPECT_FALSE(local_boundary::session_bus_named()) << "a bus nobody listens on is not named";
#ifndef _WIN32
  ASSERT_TRUE(why.has_value()) << "the bus named and not used is said";
#endif
  if (why) {
    EXPECT_NE(why->find("the session bus at "), std::string::npos) << *why;
    EXPECT_NE(why->find("was not used"), std::string::npos) << *why;
  }

  ASSERT_TRUE(set_environment_variable(kSystemBus, address));
  const std::optional<std::string> why_system = local_boundary::name_the_system_bus();
  EXPECT_FALSE(local_boundary::system_bus_named());
  if (why_system) {
    EXPECT_NE(why_system->find("was not used"), std::string::npos) << *why_system;
  }
}

TEST_F(SessionBusContract, TheBusThatFailsAtOnceIsNamedOnItsOwnForEither) {
  local_boundary::name_no_session_bus();
  EXPECT_FALSE(local_boundary::session_bus_named());
  local_boundary::name_no_system_bus();
  EXPECT_FALSE(local_boundary::system_bus_named());
}

TEST_F(SessionBusContract, WithNoSessionBusNamedThereIsNoNotifier) {
  local_boundary::name_no_session_bus();
  const auto notifier = DesktopNotifier::start(
      {"Korvel", "dev.tessim.korvel", "Open"},
      [](const NotificationEvent&) { ADD_FAILURE() << "no notifier tells anything"; });
  EXPECT_EQ(notifier, nullptr);
}

}  // namespace
}  // namespace korvel::platform

// What the platform's doors promise on every system they have a body for, met through their
// headers alone (no system header; Asio stands up the listeners): the loopback probe's connect,
// refusal and words, and the check of a place the user's folders name. The same cases run on
// Linux and, in the Windows build, under Wine.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "platform/loopback_probe.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::steady_clock;

// A loopback port of this process's own: listening, or (`listen` false) only bound, which
// refuses a connect.
struct OwnPort {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor{context};
  std::uint16_t port = 0;

  OwnPort(const asio::ip::address& address, bool listen) {
    const asio::ip::tcp::endpoint at(address, 0);
    acceptor.open(at.protocol());
    acceptor.bind(at);
    if (listen) acceptor.listen();
    port = acceptor.local_endpoint().port();
  }
};

TEST(LoopbackProbeContract, ConnectsToAListenerAndSaysARefusalAsARefusal) {
  const OwnPort listening(asio::ip::address_v4::loopback(), true);
  const auto taken = connect_loopback(listening.port, steady_clock::now() + seconds(10));
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_TRUE(taken->valid());

  const OwnPort v6(asio::ip::address_v6::loopback(), true);
  const auto taken_v6 = connect_numeric_address("::1", v6.port, steady_clock::now() + seconds(10));
  ASSERT_TRUE(taken_v6) << taken_v6.error().message;

  // A refusal ends the wait when it comes, whether the system says it at the connect or later:
  // the deadline is far, and never what the words tell.
  const OwnPort bound_only(asio::ip::address_v4::loopback(), false);
  const auto refused = connect_loopback(bound_only.port, steady_clock::now() + seconds(30));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "connection refused");
}

// Each text is an address to some system's parser, or to none: the probe reads them all by one
// rule and never looks a name up.
TEST(LoopbackProbeContract, TakesANumericAddressAloneOnEverySystem) {
  const auto deadline = steady_clock::now() + seconds(10);
  for (const char* text : {"localhost", "example.invalid", "", "127.0.0.1 ", "127.1",
                           "127.0.0.1:80", "[::1]", "::1%1", "0x7f.0.0.1"}) {
    SCOPED_TRACE(text);
    const auto refused = connect_numeric_address(text, 80, deadline);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "not a numeric address");
  }
}

TEST(LoopbackProbeContract, TellsAPortSomethingHoldsFromAFreeOne) {
  std::uint16_t freed_port = 0;
  {
    const OwnPort held(asio::ip::address_v4::loopback(), true);
    EXPECT_FALSE(can_listen_on(held.port, ListenOn::loopback));
    EXPECT_FALSE(can_listen_on(held.port, ListenOn::any_address));
    freed_port = held.port;
  }
  EXPECT_TRUE(can_listen_on(freed_port, ListenOn::loopback));
  // The probe's own socket is closed again: the port stays free.
  EXPECT_TRUE(can_listen_on(freed_port, ListenOn::loopback));
}

// A private folder made fresh under the system's temporary folder, removed with what it holds at
// the end.
class UserPlaceContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    place_ = fs::temp_directory_path() /
             ("korvel-user-place-" + std::to_string(random()) + std::to_string(random()));
    auto made = files::Folder::open(place_, files::uses::kPrivateTempFolder);
    ASSERT_TRUE(made) << made.error().full_text();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(place_, ignored);
  }

  fs::path place_;
};

// A place the user's folders name, checked by the file door's rules on each system.
TEST_F(UserPlaceContract, APrivateFolderAndItsFilePassAndTheWrongKindIsRefused) {
  const fs::path file = place_ / "user-dirs.dirs";
  std::ofstream(file) << "a line\n";

  const auto folder_checked = check_user_folder(place_, "the Downloads folder");
  EXPECT_TRUE(folder_checked) << folder_checked.error().full_text();
  const auto file_checked = check_user_file(file, "the user-dirs file");
  EXPECT_TRUE(file_checked) << file_checked.error().full_text();
  // One not there yet is answered as named.
  EXPECT_TRUE(check_user_folder(place_ / "missing", "the Downloads folder"));

  const auto not_folder = check_user_folder(file, "the Downloads folder");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().full_text(),
            "the Downloads folder " + file.string() + " was not used: it is not a folder");
  const auto not_file = check_user_file(place_, "the user-dirs file");
  ASSERT_FALSE(not_file);
  EXPECT_EQ(not_file.error().full_text(),
            "the user-dirs file " + place_.string() + " was not used: it is not a regular file");
}

}  // namespace
}  // namespace korvel::platform

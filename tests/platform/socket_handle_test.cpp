// A socket is owned by a type of its own: a file's handle is never taken for one, nor the
// reverse, and the owner closes what it holds exactly once.
#include "core/files/socket_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string_view>
#include <type_traits>
#include <utility>

#include "core/files/handle.h"
#include "core/files/socket_handle_linux.h"
#include "platform/local_boundary/hand_over_linux.h"
#include "platform/socket_io.h"

namespace korvel::files {
namespace {

// Both traits are needed: the first rules out an implicit conversion, the second an explicit
// construction as well. They are checked while compiling, so an added constructor stops the build.
static_assert(!std::is_convertible_v<UniqueFd, UniqueSocket> &&
              !std::is_constructible_v<UniqueSocket, UniqueFd>);
static_assert(!std::is_convertible_v<UniqueSocket, UniqueFd> &&
              !std::is_constructible_v<UniqueFd, UniqueSocket>);
static_assert(!std::is_convertible_v<NativeHandle, NativeSocket> &&
              !std::is_constructible_v<NativeSocket, NativeHandle>);
static_assert(!std::is_convertible_v<NativeSocket, NativeHandle> &&
              !std::is_constructible_v<NativeHandle, NativeSocket>);
// A copy would leave two owners of one descriptor, and the second close could hit an unrelated
// file that had since been given the same number.
static_assert(!std::is_copy_constructible_v<UniqueSocket> &&
              std::is_nothrow_move_constructible_v<UniqueSocket>);
// The doors that take a socket take no file's handle.
static_assert(
    !std::is_invocable_v<decltype(&platform::send_some), const UniqueFd&, std::string_view>);
// Shows that the refusal above comes from the handle's type and not from a signature that accepts
// neither.
static_assert(
    std::is_invocable_v<decltype(&platform::send_some), const UniqueSocket&, std::string_view>);
static_assert(
    !std::is_invocable_v<decltype(&platform::local_boundary::unix_peer_account), NativeHandle>);

// Tells only that the number is in use, not by what: a descriptor opened between a close and this
// check could take the freed number and make it look open.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int new_socket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

TEST(SocketHandle, TheOwnerClosesWhatItHoldsOnceAndNothingItLetGo) {
  const int scoped = new_socket();
  ASSERT_GE(scoped, 0);
  { const UniqueSocket owned = own_socket(scoped); }
  EXPECT_FALSE(is_open(scoped));

  const int replaced = new_socket();
  // Opened while the first is still open, so the two numbers must differ; after a close, the
  // lowest free number would be handed out again.
  const int replacing = new_socket();
  ASSERT_GE(replaced, 0);
  ASSERT_GE(replacing, 0);
  {
    UniqueSocket owned = own_socket(replaced);
    owned = own_socket(replacing);
    EXPECT_FALSE(is_open(replaced));
    EXPECT_TRUE(is_open(replacing));
    UniqueSocket moved = std::move(owned);
    // Both owners end with this block, so the one moved from must be empty or the descriptor would
    // be closed twice.
    EXPECT_FALSE(owned.valid());
    EXPECT_EQ(fd_of(moved), replacing);
  }
  EXPECT_FALSE(is_open(replacing));

  const int let_go = new_socket();
  ASSERT_GE(let_go, 0);
  {
    UniqueSocket owned = own_socket(let_go);
    EXPECT_EQ(fd_of(owned.release()), let_go);
    EXPECT_FALSE(owned.valid());
  }
  EXPECT_TRUE(is_open(let_go));
  // Takes the released descriptor back, since nothing owns it after the block above and it would
  // otherwise leak.
  UniqueSocket closed_now = own_socket(let_go);
  closed_now.close();
  EXPECT_FALSE(closed_now.valid());
  EXPECT_FALSE(is_open(let_go));

  EXPECT_FALSE(own_socket(-1).valid());
  EXPECT_FALSE(UniqueSocket().valid());
}

}  // namespace
}  // namespace korvel::files

// The Windows listing of TCP sockets is read whole or refused: a listing the system says is past
// the bound is never asked for, one at the bound is read. The system's call is the case's own,
// which says the size a listing needs and records every buffer it is handed.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/local_boundary/socket_diag_windows.h"

// The listing's layout (MIB_TCPTABLE_OWNER_PID), after socket_diag_windows.h's winsock2.h.
#include <iphlpapi.h>

namespace korvel::platform::local_boundary {
namespace {

// A system whose listing needs `needed` bytes: a buffer as large gets an empty listing.
struct SizedListing {
  DWORD needed;
  std::vector<DWORD> handed;

  TcpListingCall call() {
    return [this](void* into, DWORD* size, bool) -> DWORD {
      handed.push_back(*size);
      if (*size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
      }
      MIB_TCPTABLE_OWNER_PID empty{};
      std::memcpy(into, &empty, sizeof empty.dwNumEntries);
      return NO_ERROR;
    };
  }
};

TEST(TcpListing, OnePastTheBoundIsRefusedUnaskedAndOneAtItIsRead) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    SizedListing past{kMostTcpListingBytes + 1, {}};
    const auto refused = tcp_sockets(ipv6, past.call());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SocketOwnerError::Kind::unreadable);
    // Only the first, small ask was made: no buffer past the bound was made to be filled.
    EXPECT_EQ(past.handed, std::vector<DWORD>{64 * 1024});

    SizedListing at{kMostTcpListingBytes, {}};
    const auto read = tcp_sockets(ipv6, at.call());
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_TRUE(read->empty());
    EXPECT_EQ(at.handed, (std::vector<DWORD>{64 * 1024, kMostTcpListingBytes}));
  }
}

}  // namespace
}  // namespace korvel::platform::local_boundary

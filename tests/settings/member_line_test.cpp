/*
 * Checks the one-line text of a membership record and the minute-precise UTC time at its end.
 */
#include "client/settings/member_line.h"

#include <gtest/gtest.h>

#include "core/utc_time.h"

namespace korvel::settings {
namespace {

constexpr char kNode[] = "7f0c2a3e-1b2c-4d5e-8f90-0123456789ab";
constexpr char kIssuer[] = "00000000-0000-4000-8000-000000000001";

// Gives "000102...1f", the bytes 0 to 31 in hex; its first eight bytes make the fingerprint
// 0001-0203-0405-0607.
std::string identity_hex() {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[i >> 4];
    hex += kDigits[i & 15];
  }
  return hex;
}

// "member" gets three spaces and "revoked" two, so both fill nine characters. An identity that is
// not valid hex is printed as it stands.
TEST(MemberLine, ColumnsStayAlignedForMembersAndRevokedNodes) {
  // 2026-03-01T08:15:30.250Z
  const std::int64_t when = 1772352930250;
  EXPECT_EQ(format_member_record_line({true, kNode, identity_hex(), kIssuer, when}),
            std::string("member   ") + kNode + "  0001-0203-0405-0607  by " + kIssuer +
                "  2026-03-01 08:15");
  EXPECT_EQ(
      format_member_record_line({false, kNode, "NOT-AN-IDENTITY", kIssuer, when}),
      std::string("revoked  ") + kNode + "  NOT-AN-IDENTITY  by " + kIssuer + "  2026-03-01 08:15");
}

TEST(MemberLine, TimesOutsideTheCalendarPrintEmpty) {
  EXPECT_EQ(format_utc_minutes(0), "1970-01-01 00:00");
  // Rounds down, not towards zero: one millisecond before 1970 belongs to the minute before.
  EXPECT_EQ(format_utc_minutes(-1), "1969-12-31 23:59");
  // The first moment of the year 10000; five-digit years carry a plus sign.
  EXPECT_EQ(format_utc_minutes(253402300800000), "+10000-01-01 00:00");
  EXPECT_EQ(format_utc_minutes(INT64_MAX), std::nullopt);
  EXPECT_EQ(format_utc_minutes(INT64_MIN), std::nullopt);
  // Without a printable time the line still ends in its two separating spaces.
  EXPECT_EQ(format_member_record_line({true, kNode, "x", kIssuer, INT64_MAX}),
            std::string("member   ") + kNode + "  x  by " + kIssuer + "  ");
}

}  // namespace
}  // namespace korvel::settings

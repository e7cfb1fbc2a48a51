/*
 * Lays out shares as fixed-width text columns. The header and the rows repeat the same widths (10,
 * 7, 22, 16 and 8), so a change to one must be made in both.
 */
#include "client/factory/share_rows.h"

#include <fmt/format.h>

#include "client/factory/card_text.h"
#include "core/text/terminal_text.h"
#include "protocol/json/uuid.h"

namespace korvel::factory {

namespace {

// Each limit is two below its column's width of 22 or 16, which leaves a gap after a text cut to
// the limit.
constexpr std::size_t kNameChars = 20;
constexpr std::size_t kPartnerChars = 14;

// The order decides: a revoked share reads "stopped" even while connected, and a guest's last
// error shows only while it is not connected. For the giving side, acceptance comes before the
// connection.
std::string share_state(const proto::FactoryShare& share) {
  if (share.revoked_at) return "stopped";
  if (share.role == proto::FactoryShareRole::Guest) {
    if (share.connected) return "connected";
    if (!share.last_error) return "connecting";
    return "offline: " + *share.last_error;
  }
  if (!share.accepted_at) return "waiting for partner";
  return share.connected ? "connected" : "partner offline";
}

// Names the other side: a guest sees the home's label, the giver the guest's, or a fixed text
// while there is no guest.
std::string share_partner(const proto::FactoryShare& share) {
  if (share.role == proto::FactoryShareRole::Guest) return share.home.label;
  return share.guest ? share.guest->label : "(invite open)";
}

// Padding counts characters, not bytes, so names outside ASCII line up too.
std::string padded(std::string text, std::size_t width) {
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is two bytes but counts
  // once, so a width of 22 adds 21 spaces.
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

}  // namespace

std::string factory_share_header() {
  return fmt::format("{:<10} {:<7} {:<22} {:<16} {:>8}  STATE", "ID", "ROLE", "NAME", "PARTNER",
                     "COVERS");
}

std::string format_factory_share_row(const proto::FactoryShare& share) {
  const bool joined = share.role == proto::FactoryShareRole::Guest;
  // Name and partner are padded by hand, last of all, so the padding is measured on the text that
  // is printed. The id is cut to its first 8 characters.
  return fmt::format(
      "{:<10} {:<7} {} {} {:>8}  {}", json::to_string(share.id).substr(0, 8),
      joined ? "joined" : "given",
      padded(one_line_text(truncate_with_ellipsis(share.name, kNameChars)), 22),
      padded(one_line_text(truncate_with_ellipsis(share_partner(share), kPartnerChars)), 16),
      share.account_ids.size() + share.project_ids.size(), one_line_text(share_state(share)));
}

}  // namespace korvel::factory

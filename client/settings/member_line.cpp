#include "client/settings/member_line.h"

#include "core/utc_time.h"
#include "identity/identity.h"

namespace korvel::settings {

std::string format_member_record_line(const MemberLineFields& record) {
  // "member " has the trailing space so that both words take seven columns.
  const char* state = record.admitted ? "member " : "revoked";
  return std::string(state) + "  " + record.node_id + "  " +
         identity::identity_fingerprint_or_raw(record.identity) + "  by " + record.issuer_node_id +
         "  " + format_utc_minutes(record.updated_at_ms).value_or("");
}

}  // namespace korvel::settings

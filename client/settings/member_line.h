#pragma once

// The one-line form of a cluster membership record in the node members listing.

#include <cstdint>
#include <string>

namespace korvel::settings {

// The fields of a membership record that the line shows.
struct MemberLineFields {
  bool admitted = false;
  std::string node_id;         // hyphenated UUID
  std::string identity;        // as the record holds it
  std::string issuer_node_id;  // hyphenated UUID
  std::int64_t updated_at_ms = 0;
};

// "{member |revoked}  {node id}  {fingerprint or identity as stored}  by {issuer}  {UTC time}"
// with the time as "%Y-%m-%d %H:%M", empty when it cannot be represented.
std::string format_member_record_line(const MemberLineFields& record);

}  // namespace korvel::settings

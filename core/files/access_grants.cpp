#include "core/files/access_grants.h"

#include <array>

namespace korvel::files {

namespace {

namespace rights = access_rights;

// What the generic rights stand for on a file or a folder (FILE_GENERIC_*, FILE_ALL_ACCESS).
constexpr std::uint32_t kFileGenericWrite = rights::write_data | rights::append_data |
                                            rights::write_ea | rights::write_attributes |
                                            rights::read_control | rights::synchronize;
constexpr std::uint32_t kFileGenericRead = rights::read_data | rights::read_ea |
                                           rights::read_attributes | rights::read_control |
                                           rights::synchronize;
constexpr std::uint32_t kFileAllAccess = 0x1F01FF;

std::uint32_t mapped(std::uint32_t mask) {
  std::uint32_t out = mask & ~(rights::generic_all | rights::generic_execute |
                               rights::generic_write | rights::generic_read);
  if (mask & rights::generic_all) out |= kFileAllAccess;
  if (mask & rights::generic_write) out |= kFileGenericWrite;
  if (mask & rights::generic_read) out |= kFileGenericRead;
  return out;
}

constexpr std::uint32_t kWriteRights = rights::write_data | rights::append_data | rights::write_ea |
                                       rights::write_attributes | rights::delete_child |
                                       rights::delete_it | rights::write_dac | rights::write_owner;
constexpr std::uint32_t kReplaceRights =
    rights::delete_child | rights::delete_it | rights::write_dac | rights::write_owner;

// OWNER RIGHTS: what it grants, it grants the owner.
constexpr std::string_view kOwnerRights = "S-1-3-4";

bool is_owners(std::string_view sid, std::string_view owner) {
  return sid == kOwnerRights || (!owner.empty() && sid == owner);
}

}  // namespace

bool is_machine_sid_text(std::string_view sid) {
  constexpr std::array<std::string_view, 3> kMachine = {
      "S-1-5-18",                                                        // SYSTEM
      "S-1-5-32-544",                                                    // Administrators
      "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
  };
  for (const std::string_view machine : kMachine) {
    if (sid == machine) return true;
  }
  return false;
}

OthersAccess others_access_of(const AccessList& list, AccessOf of) {
  OthersAccess others;
  if (!list.grants) return others;
  others.may_write = false;
  others.may_replace = false;
  others.may_read = false;
  // A file's data written is its content replaced.
  std::uint32_t replace_rights = of == AccessOf::file ? kWriteRights : kReplaceRights;
  if (of == AccessOf::volume_root) replace_rights &= ~rights::delete_it;
  std::optional<std::size_t> writer;
  int writers = 0;
  for (std::size_t i = 0; i < list.grants->size(); ++i) {
    const AccessGrant& grant = (*list.grants)[i];
    if (grant.kind != AccessGrant::Kind::allows || grant.inherit_only) continue;
    if (is_machine_sid_text(grant.sid) || is_owners(grant.sid, list.owner_sid)) continue;
    const std::uint32_t mask = mapped(grant.mask);
    if (mask & rights::read_data) others.may_read = true;
    if ((mask & kWriteRights) == 0) continue;
    others.may_write = true;
    if (mask & replace_rights) others.may_replace = true;
    if (!writer || (*list.grants)[*writer].sid != grant.sid) ++writers;
    writer = i;
  }
  if (writers == 1) others.only_writer = writer;
  return others;
}

}  // namespace korvel::files

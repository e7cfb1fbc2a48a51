#pragma once

// What accounts other than a file's owner and the machine's own may do to it by the grants of
// its Windows access list: written without Windows' headers, so that the one rule the Windows
// body reads every handle's access by is tested on every system, against the access lists a stock
// Windows gives its folders.
//
// The rights are those of a folder or a file, by their values in an access mask. Adding an entry
// to a folder (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY) and writing a folder's own attributes are
// rights to add beside what is there, the Windows counterpart of a sticky folder's (C:\ grants
// every signed-in user "create folders"); a right that replaces or removes an entry or the folder
// itself is not: DELETE on it, FILE_DELETE_CHILD, WRITE_DAC or WRITE_OWNER (which give the holder
// any right it wants).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::files {

// An access mask's rights, by the values Windows gives them.
namespace access_rights {
inline constexpr std::uint32_t read_data = 0x1;    // a folder: list it
inline constexpr std::uint32_t write_data = 0x2;   // a folder: add a file
inline constexpr std::uint32_t append_data = 0x4;  // a folder: add a folder
inline constexpr std::uint32_t read_ea = 0x8;
inline constexpr std::uint32_t write_ea = 0x10;
inline constexpr std::uint32_t execute = 0x20;       // a folder: pass through it
inline constexpr std::uint32_t delete_child = 0x40;  // a folder: remove anything it holds
inline constexpr std::uint32_t read_attributes = 0x80;
inline constexpr std::uint32_t write_attributes = 0x100;
inline constexpr std::uint32_t delete_it = 0x10000;
inline constexpr std::uint32_t read_control = 0x20000;
inline constexpr std::uint32_t write_dac = 0x40000;
inline constexpr std::uint32_t write_owner = 0x80000;
inline constexpr std::uint32_t synchronize = 0x100000;
inline constexpr std::uint32_t generic_all = 0x10000000;
inline constexpr std::uint32_t generic_execute = 0x20000000;
inline constexpr std::uint32_t generic_write = 0x40000000;
inline constexpr std::uint32_t generic_read = 0x80000000;
}  // namespace access_rights

// A grant of an access list as the rule reads it.
struct AccessGrant {
  // An allowing grant, a conditional one too (it may hold); a denying one is not counted (a
  // grant another lets through stays counted, so a refusal may be stricter than the system);
  // audit entries and labels grant nothing.
  enum class Kind { allows, denies, grants_nothing };
  Kind kind = Kind::allows;
  // It only passes on to what the folder holds later (INHERIT_ONLY_ACE): nothing on it.
  bool inherit_only = false;
  std::uint32_t mask = 0;
  // Whom it names, as a SID's text ("S-1-5-18").
  std::string sid;
};

struct AccessList {
  std::string owner_sid;
  // None: the list is missing, which grants everyone everything.
  std::optional<std::vector<AccessGrant>> grants;
};

// What the others may do by the list.
struct OthersAccess {
  // Any right that changes it: a file's data or attributes; a folder's entries added, replaced or
  // removed, its attributes, its access list or owner; its removal.
  bool may_write = true;
  // A right that can replace or remove an entry of a folder or the folder itself (see above),
  // against only adding one beside them. A volume's root cannot be renamed or removed, so DELETE
  // on it is none.
  bool may_replace = true;
  // A right that reads a file's data (a folder's: lists it).
  bool may_read = true;
  // The grant of the one account or group that may write, when only one does.
  std::optional<std::size_t> only_writer;
};
enum class AccessOf { file, folder, volume_root };
OthersAccess others_access_of(const AccessList& list, AccessOf of);

// Whether the SID is one of the machine's own: the local system account (SYSTEM), the
// Administrators group or the installer's service (TrustedInstaller), which own the system's
// folders and may take any file anyway.
bool is_machine_sid_text(std::string_view sid);

}  // namespace korvel::files

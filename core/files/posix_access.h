#pragma once

// Who besides a file's owner may reach it by what a POSIX system grants beyond its mode bits: the
// entries of its access list (system.posix_acl_access) and of a folder's default list
// (system.posix_acl_default), and a mount whose kernel checks no account's access (a FUSE mount
// with allow_other and without default_permissions, such as sshfs mounted so). Written without
// the system's headers, so that the one rule the Linux body reads every file's access by is
// tested on every system, as access_grants.h is for Windows' lists.
//
// The list's rule is the kernel's own: the owner's entry is the owner's; a named account's entry,
// a named group's and the owning group's grant only what the mask grants too, where the list has
// a mask (the mode's group bits are then the mask, and say nothing of the owning group); the
// others entry is the mode's others bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/open_file.h"

namespace korvel::files::posix {

// The rights of an entry, as of each digit of a mode.
inline constexpr std::uint16_t kRead = 4;
inline constexpr std::uint16_t kWrite = 2;

// The names of the attributes a Linux file keeps its lists in.
inline constexpr const char* kAccessList = "system.posix_acl_access";
inline constexpr const char* kDefaultList = "system.posix_acl_default";

// An entry of a list as the kernel keeps it (the tags of <linux/posix_acl.h>).
struct AccessEntry {
  enum class Tag : std::uint16_t {
    owner = 0x01,
    account = 0x02,
    owning_group = 0x04,
    group = 0x08,
    mask = 0x10,
    others = 0x20,
  };
  Tag tag = Tag::owner;
  std::uint16_t rights = 0;
  std::uint32_t id = 0;  // a named account's uid, a named group's gid; unused for the others
};

// The entries an attribute's bytes hold: a little-endian version 2, then 8 bytes an entry (tag,
// rights, id). None when the bytes are no such list (another version, a size no whole number of
// entries makes, an unknown tag, more entries than a list may hold).
std::optional<std::vector<AccessEntry>> access_list_of(std::string_view bytes);

// The attribute's bytes of a list, as the kernel would give them: for tests, and for the words.
std::string access_list_bytes(const std::vector<AccessEntry>& entries);

// What a list lets accounts other than the file's owner (`owner`, a uid) do, for `rights` (any of
// them: kWrite, or kRead | kWrite), through the mask where the list has one.
struct ListedAccess {
  // The first entry that grants it to anyone but the owner and the owning group: a named account
  // other than the owner, a named group other than the owning one, every other account. `by` says
  // which list it is of.
  std::optional<OthersWay> other;
  // Whether the owning group (`owning_group`, a gid) is granted it, by its entry or by a named
  // group's entry for the same group.
  bool owning_group = false;
};
ListedAccess listed_access(const std::vector<AccessEntry>& list, std::uint32_t owner,
                           std::uint32_t owning_group, std::uint16_t rights, OthersWay::By by);

// Who besides its owner may write a file by its mode and, where it has one, its access list; the
// owning group alone (`group_alone`) when its members are the only others who may, and what
// besides the mode bits grants it (`way`). A list that could not be read (`list_unread`) is
// anyone's way in.
struct WriteAnswer {
  bool others_may = false;
  bool group_alone = false;
  std::optional<OthersWay> way;
};
WriteAnswer others_write(std::uint32_t mode, std::uint32_t owner, std::uint32_t owning_group,
                         const std::optional<std::vector<AccessEntry>>& list, bool list_unread);

// Whether the mode alone answers who may write: without the group's write bit no list entry but
// the others entry (the mode's others bits) can grant write, and with the others' write bit
// anyone may. The list is read only otherwise.
bool mode_answers_writers(std::uint32_t mode);

// What the folder's default list would give what is made in it: the first entry that grants
// another account or group (the owning group's entry too, `whom` owning_group) read or write,
// through the default list's own mask; none when it gives nobody else anything.
std::optional<OthersWay> made_entries_way(const std::vector<AccessEntry>& default_list,
                                          std::uint32_t owner, std::uint32_t owning_group);

// A mount as /proc/self/mountinfo gives it: its file system's type ("ext4", "fuse.sshfs") and its
// super options ("rw,user_id=0,group_id=0,allow_other").
struct MountOptions {
  std::string type;
  std::string super_options;
};

// The mount of the device `major`:`minor` in the text of /proc/self/mountinfo (its first line of
// that device: the super options are the file system's, one for every mount of it); none when no
// line names it or a line is no mountinfo line.
std::optional<MountOptions> mount_of_device(std::string_view mountinfo, std::uint32_t major,
                                            std::uint32_t minor);

// Whether the kernel checks no account's access on such a mount: a FUSE mount ("fuse",
// "fuseblk", "fuse.*") that lets other accounts in (allow_other) and leaves every check to its
// server (no default_permissions), which for sshfs and most servers means none.
bool checks_no_access(const MountOptions& mount);

}  // namespace korvel::files::posix

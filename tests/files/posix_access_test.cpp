// Who besides a file's owner may write or read it by its POSIX access list, and whether a mount
// checks any account's access, by the one rule the Linux body reads every file's access by: the
// lists are written as getfacl prints them in short form and made into the attribute's bytes, as
// the kernel gives them; the mounts as /proc/self/mountinfo lists them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/folder_writers.h"
#include "core/files/posix_access.h"
#include "tests/files/access_list_text.h"

namespace korvel::files::posix {
namespace {

// Feeds the access rule modes, lists and mount tables written out here, so its answers do not hang
// on the files or mounts of the machine that runs the tests. Lists in short text pass through
// read_back, which makes attribute bytes of them and parses those, so the tests of writers and of
// default lists lean on the parser the first test checks. What lets another account in is carried
// as an OthersWay, whose wording has its own test. The last test picks a mount by its device
// numbers and judges its type and options.
constexpr std::uint32_t kOwner = 1000;
// The same number as the owner's, though uids and gids are counted apart: `u:1000` in a list is
// the owner, who is no other account, and `g:1000` is the owning group under a named entry.
constexpr std::uint32_t kOwningGroup = 1000;
constexpr std::uint32_t kOther = 65534;

// The list as the kernel's attribute holds it, read back by the rule's own reader.
std::optional<std::vector<AccessEntry>> read_back(std::string_view text) {
  return access_list_of(testing::access_list_bytes_of(text));
}

TEST(PosixAccessList, TheAttributesBytesAreReadAsTheKernelWritesThem) {
  // `setfacl -m u:65534:rwx` on a folder 0700, as getxattr gave its bytes.
  const std::string setfacl_made = std::string("\x02\x00\x00\x00", 4) +
                                   std::string("\x01\x00\x07\x00\xff\xff\xff\xff", 8) +
                                   std::string("\x02\x00\x07\x00\xfe\xff\x00\x00", 8) +
                                   std::string("\x04\x00\x00\x00\xff\xff\xff\xff", 8) +
                                   std::string("\x10\x00\x07\x00\xff\xff\xff\xff", 8) +
                                   std::string("\x20\x00\x00\x00\xff\xff\xff\xff", 8);
  // After a header of four bytes each entry takes eight: two for the tag, two for the rights, four
  // for the id, the low byte first. Five entries make 4 + 5 * 8 = 44 bytes, and the id `fe ff 00
  // 00` is 0xfffe, 65534.
  const auto entries = access_list_of(setfacl_made);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[1].tag, AccessEntry::Tag::account);
  EXPECT_EQ((*entries)[1].id, kOther);
  // The 1 is the right to execute; with read and write it makes the 7 of the entry's bytes.
  EXPECT_EQ((*entries)[1].rights, kRead | kWrite | 1);
  EXPECT_EQ((*entries)[3].tag, AccessEntry::Tag::mask);
  // The way back must also restore the `ff ff ff ff` that stands in the id's place for entries
  // that name no account or group.
  EXPECT_EQ(access_list_bytes(*entries), setfacl_made);

  // Bytes that are no list are none, never a list that grants nothing.
  for (const std::string& bad :
       {std::string(), std::string("\x02\x00\x00", 3), std::string("\x01\x00\x00\x00", 4),
        setfacl_made.substr(0, setfacl_made.size() - 1),
        std::string("\x02\x00\x00\x00", 4) + std::string("\x40\x00\x07\x00\x00\x00\x00\x00", 8)}) {
    // In turn: no bytes, a header one byte short, a header with another first byte, a last entry
    // one byte short, and a whole entry whose tag is refused. Were these read as an empty list, a
    // list nobody understood would look like one that lets nobody in.
    EXPECT_FALSE(access_list_of(bad)) << bad.size();
  }
  // A header alone is a list with no entries, which is a different answer from none.
  EXPECT_TRUE(access_list_of(std::string("\x02\x00\x00\x00", 4)));

  // An attribute holds at most 64 KiB: as many entries as fit in it are a list, one more is none.
  const std::string others_entry("\x20\x00\x00\x00\xff\xff\xff\xff", 8);
  // The loop stops at 8191 entries: 4 + 8191 * 8 = 65532 bytes, within 65536. One more would make
  // 65540.
  std::string most("\x02\x00\x00\x00", 4);
  while (most.size() + others_entry.size() <= 64 * 1024) most += others_entry;
  EXPECT_TRUE(access_list_of(most)) << most.size();
  EXPECT_FALSE(access_list_of(most + others_entry)) << most.size() + others_entry.size();
}

// Once a list has a mask, the group bits of the mode show that mask, not what the owning group may
// do, so 0770 alone does not say who writes. A named entry or the owning group's writes only where
// the mask has the bit too: `u:65534:rwx` under `m::r-x` comes down to r-x.
TEST(PosixAccessList, AnotherAccountsEntryWritesThroughTheMaskAndTheOwningGroupsOnlyByItsOwn) {
  using Whom = OthersWay::Whom;
  struct Row {
    const char* what;
    std::uint32_t mode;
    const char* list;  // none: the file has no list
    bool others_may;
    // True where the owning group is all that may write besides the owner; another account's
    // writing entry or the others' write bit makes it false.
    bool group_alone;
    // Set only where a named entry of another account or group lets it write. It stays empty when
    // the mode's own bits or the owning group are the answer, as in the row of 0772.
    std::optional<Whom> whom;
    std::uint32_t id;
  };
  const Row rows[] = {
      {"0700, no list", 0700, nullptr, false, false, {}, 0},
      {"0770, no list: its group alone", 0770, nullptr, true, true, {}, 0},
      {"0777, no list", 0777, nullptr, true, false, {}, 0},
      {"another account's entry, shown 0770", 0770, "u::rwx,u:65534:rwx,g::---,m::rwx,o::---", true,
       false, Whom::account, kOther},
      {"another account's entry the mask keeps from writing, shown 0750",
       0750,
       "u::rwx,u:65534:rwx,g::---,m::r-x,o::---",
       false,
       false,
       {},
       0},
      {"a mask that writes, but no entry beneath it does",
       0770,
       "u::rwx,u:65534:r-x,g::r-x,m::rwx,o::---",
       false,
       false,
       {},
       0},
      {"the owning group's entry writes, a named group's reads",
       0770,
       "u::rwx,g::rwx,g:4242:r-x,m::rwx,o::---",
       true,
       true,
       {},
       0},
      {"a named group's entry writes", 0770, "u::rwx,g::---,g:4242:rwx,m::rwx,o::---", true, false,
       Whom::group, 4242},
      {"the owner's own named entry",
       0770,
       "u::rwx,u:1000:rwx,g::---,m::rwx,o::---",
       false,
       false,
       {},
       0},
      {"a named entry of the owning group's own id",
       0770,
       "u::rwx,g::---,g:1000:rwx,m::rwx,o::---",
       true,
       true,
       {},
       0},
      {"the owning group's entry and another account's", 0770,
       "u::rwx,g::rwx,u:65534:rwx,m::rwx,o::---", true, false, Whom::account, kOther},
      {"others write by the mode, whatever the list",
       0772,
       "u::rwx,u:65534:r-x,g::---,m::rwx,o::-w-",
       true,
       false,
       {},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<std::vector<AccessEntry>> list;
    if (row.list != nullptr) {
      list = read_back(row.list);
      ASSERT_TRUE(list);
    }
    // The last argument tells a list that could not be read from one that is not there, since both
    // come as an empty optional. With false, empty means the file has no list.
    const WriteAnswer answer = others_write(row.mode, kOwner, kOwningGroup, list, false);
    EXPECT_EQ(answer.others_may, row.others_may);
    EXPECT_EQ(answer.group_alone, row.group_alone);
    ASSERT_EQ(answer.way.has_value(), row.whom.has_value());
    if (answer.way) {
      EXPECT_EQ(answer.way->by, OthersWay::By::access_list);
      EXPECT_EQ(answer.way->whom, *row.whom);
      EXPECT_EQ(answer.way->id, row.id);
      EXPECT_TRUE(answer.way->write);
    }
  }
  // Only a group write bit the others' bits leave open asks for the list.
  EXPECT_TRUE(mode_answers_writers(0700));
  // The others' own bit already says yes here, so no list could change the answer.
  EXPECT_TRUE(mode_answers_writers(0757));
  EXPECT_TRUE(mode_answers_writers(0777));
  EXPECT_FALSE(mode_answers_writers(0770));
  // The setgid bit plays no part: the group's 7 has the write bit and the others' 5 has not, so
  // the list must be asked.
  EXPECT_FALSE(mode_answers_writers(02775));
  // A list that is there but could not be read is anyone's way in, even beside a mode of 0770.
  const WriteAnswer unread = others_write(0770, kOwner, kOwningGroup, std::nullopt, true);
  EXPECT_TRUE(unread.others_may);
  EXPECT_FALSE(unread.group_alone);
  ASSERT_TRUE(unread.way);
  EXPECT_EQ(unread.way->whom, Whom::unread);
}

// Reading alone counts as a way in here, unlike in others_write. `u:65534:rwx` under `m::--x`
// keeps only the right to execute, which is no way in. The owning group is named as a way with its
// gid, where others_write reports it through group_alone.
TEST(PosixAccessList, AFoldersDefaultListGivesWhatIsMadeInItThroughItsOwnMask) {
  using Whom = OthersWay::Whom;
  struct Row {
    const char* list;
    std::optional<Whom> whom;
    std::uint32_t id;
    bool write;
  };
  const Row rows[] = {
      {"u::rwx,g::---,o::---", {}, 0, false},
      {"u::rwx,u:65534:r-x,g::---,m::r-x,o::---", Whom::account, kOther, false},
      {"u::rwx,u:65534:rwx,g::---,m::rwx,o::---", Whom::account, kOther, true},
      {"u::rwx,u:65534:rwx,g::---,m::--x,o::---", {}, 0, false},
      {"u::rwx,g:4242:r--,g::---,m::r--,o::---", Whom::group, 4242, false},
      {"u::rwx,g::---,o::r--", Whom::others, 0, false},
      // The mask bounds the group class alone: every other account's entry grants what it says.
      {"u::rwx,g::---,m::---,o::rw-", Whom::others, 0, true},
      {"u::rwx,g::r-x,o::---", Whom::owning_group, kOwningGroup, false},
      {"u::rwx,g::rwx,m::rwx,o::---", Whom::owning_group, kOwningGroup, true},
      {"u::rwx,u:1000:rwx,g::---,m::rwx,o::---", {}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    const auto list = read_back(row.list);
    ASSERT_TRUE(list);
    const auto way = made_entries_way(*list, kOwner, kOwningGroup);
    ASSERT_EQ(way.has_value(), row.whom.has_value());
    if (!way) continue;
    EXPECT_EQ(way->by, OthersWay::By::default_access_list);
    EXPECT_EQ(way->whom, *row.whom);
    EXPECT_EQ(way->id, row.id);
    EXPECT_EQ(way->write, row.write);
  }
}

TEST(PosixAccessList, EachWayInIsSaidInWords) {
  using By = OthersWay::By;
  using Whom = OthersWay::Whom;
  struct Row {
    OthersWay way;
    const char* words;
  };
  // The checks below take rows 0 and 8 by their index, the first as a list's way and the last as
  // the mount's, so a row put in before either would change what they test.
  const Row rows[] = {
      {{By::access_list, Whom::account, kOther, true}, "its access list lets uid 65534 write it"},
      {{By::access_list, Whom::group, 4242, true}, "its access list lets gid 4242 write it"},
      {{By::access_list, Whom::owning_group, 0, false},
       "its access list lets its group (gid 0) read it"},
      {{By::access_list, Whom::others, 0, true},
       "its access list lets every other account write it"},
      {{By::access_list, Whom::unread, 0, true}, "its access list could not be read"},
      {{By::default_access_list, Whom::account, kOther, false},
       "its default access list lets uid 65534 read what is made in it"},
      {{By::default_access_list, Whom::group, 4242, true},
       "its default access list lets gid 4242 change what is made in it"},
      {{By::default_access_list, Whom::unread, 0, true},
       "its default access list could not be read"},
      {{By::unchecked_mount, Whom::others, 0, true},
       "it is on a FUSE mount with allow_other and without default_permissions, where the kernel "
       "checks no account's access"},
  };
  for (const Row& row : rows) EXPECT_EQ(others_way_words(row.way), row.words);

  // A refusal names the way only where the mode bits are not the whole answer.
  FileStatus by_mode;
  // No way is set, which stands for access given by the mode bits; the note then adds nothing.
  by_mode.others_may_write = true;
  EXPECT_EQ(others_write_note(by_mode), "");
  FileStatus by_list = by_mode;
  by_list.others_write_way = rows[0].way;
  EXPECT_EQ(others_write_note(by_list), " (its access list lets uid 65534 write it)");
  // The command comes from others_write_removal itself, so this holds the sentence around it and
  // not the command's own spelling.
  EXPECT_EQ(others_write_fix("/f", by_list), "remove that access with `" +
                                                 others_write_removal("/f", FileKind::folder) +
                                                 "` once you have checked what it holds");
  FileStatus on_mount = by_mode;
  on_mount.others_write_way = rows[8].way;
  // No change to a mode or a list helps where the kernel checks neither, so the advice is about
  // the mount.
  EXPECT_EQ(others_write_fix("/f", on_mount),
            "mount it with `-o default_permissions`, or choose a folder on another file system");
}

// The third field is the device as major:minor. The optional fields before the lone `-` may be
// missing, as `shared:` is on several lines, so the type and the options are found from that dash
// and not by counting. Device 0:45 is listed twice, the second time for a subfolder, with the same
// type and the same allow_other.
constexpr std::string_view kMountinfo =
    "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "29 22 0:26 / /tmp rw,nosuid,nodev shared:12 - tmpfs tmpfs rw,size=1024k\n"
    "41 22 0:45 / /home/me/remote rw,nosuid,nodev,relatime shared:30 - fuse.sshfs me@box:/ "
    "rw,user_id=0,group_id=0,allow_other\n"
    "42 22 0:46 / /home/me/guarded rw,nosuid,nodev,relatime - fuse.sshfs me@box:/ "
    "rw,user_id=0,group_id=0,default_permissions,allow_other\n"
    "43 22 8:17 / /media/my\\040stick rw,relatime - fuseblk /dev/sdb1 "
    "rw,user_id=0,group_id=0,allow_other,blksize=4096\n"
    "44 22 0:47 / /home/me/mine rw - fuse.sshfs me@box:/ rw,user_id=1000,group_id=1000\n"
    "45 41 0:45 /sub /home/me/again rw - fuse.sshfs me@box:/ rw,user_id=0,group_id=0,allow_other\n";

// Both options matter. Without allow_other, as on 0:47, FUSE keeps other accounts out; with
// default_permissions, as on 0:46, the kernel checks the mode as on any file system.
TEST(MountOptions, AFuseMountWithAllowOtherAndNoDefaultPermissionsChecksNoAccess) {
  struct Row {
    std::uint32_t major;
    std::uint32_t minor;
    const char* type;
    bool checks_none;
  };
  const Row rows[] = {
      {253, 0, "ext4", false},      {0, 26, "tmpfs", false},  {0, 45, "fuse.sshfs", true},
      {0, 46, "fuse.sshfs", false}, {8, 17, "fuseblk", true}, {0, 47, "fuse.sshfs", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type + std::string(" ") + std::to_string(row.minor));
    const auto mount = mount_of_device(kMountinfo, row.major, row.minor);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->type, row.type);
    EXPECT_EQ(checks_no_access(*mount), row.checks_none);
  }
  EXPECT_FALSE(mount_of_device(kMountinfo, 0, 99));
  // The device matches, but without the dash there is no type or option to read, so the line gives
  // no mount.
  EXPECT_FALSE(mount_of_device("41 22 0:45 / /x rw shared:30\n", 0, 45));
  // An option is a whole word of the list, never a part of one.
  EXPECT_TRUE(checks_no_access({"fuse", "rw,allow_other,no_default_permissions_here"}));
  EXPECT_FALSE(checks_no_access({"fuse", "rw,allow_others"}));
  EXPECT_FALSE(checks_no_access({"ext4", "rw,allow_other"}));
  // The type begins with `fuse` yet is another file system, so a test of the prefix alone would be
  // wrong: `fuse`, `fuseblk` and `fuse.sshfs` count, `fusectl` does not.
  EXPECT_FALSE(checks_no_access({"fusectl", "rw,allow_other"}));
}

}  // namespace
}  // namespace korvel::files::posix

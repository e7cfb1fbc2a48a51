/*
 * Works out who besides the owner can reach a file, purely from values handed in: mode bits, an
 * attribute's bytes, the text of mountinfo. Bytes become entries in access_list_of, listed_access
 * weighs those entries against the mask, and others_write and made_entries_way turn its result
 * into an answer for a file or for a folder's default list. The mount questions stand apart:
 * mount_of_device finds the mount, checks_no_access judges it. No state is kept between calls.
 */
#include "core/files/posix_access.h"

#include <charconv>

namespace korvel::files::posix {

namespace {

constexpr std::uint32_t kListVersion = 2;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kEntryBytes = 8;
// An attribute's value holds at most 64 KiB (XATTR_SIZE_MAX).
constexpr std::size_t kMostEntries = (64 * 1024 - kHeaderBytes) / kEntryBytes;

// The caller makes sure that at + size lies within bytes; size is at most 4, as a shift by 32 or
// more is undefined.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Without the unsigned cast a byte of 0x80 or more could be sign-extended and set every higher
    // bit.
    value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

void put_little_endian(std::string& out, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Matches whole values, not bits: 0x03 is refused though it combines two tags. The cast to Tag in
// access_list_of relies on this.
bool known(std::uint16_t tag) {
  using Tag = AccessEntry::Tag;
  for (const Tag known :
       {Tag::owner, Tag::account, Tag::owning_group, Tag::group, Tag::mask, Tag::others}) {
    if (tag == static_cast<std::uint16_t>(known)) return true;
  }
  return false;
}

// The mask's rights, or every right where the list has no mask (a list of the owner's, the owning
// group's and the others' entries alone, which the mode says whole).
std::uint16_t mask_of(const std::vector<AccessEntry>& list) {
  for (const AccessEntry& entry : list) {
    if (entry.tag == AccessEntry::Tag::mask) return entry.rights;
  }
  // The 1 is the execute right, making 7, so that masking with it takes away none of the three
  // rights.
  return kRead | kWrite | 1;
}

// The next space-separated field of a mountinfo line, from `at`.
std::string_view next_field(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  // At the end of the line this is an empty field and `at` stays put, so further calls are
  // harmless.
  return line.substr(start, at - start);
}

// Compares whole options, so a longer option that merely contains the wanted one doesn't count.
bool has_option(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::vector<AccessEntry>> access_list_of(std::string_view bytes) {
  // The length is tested before the subtraction, which would wrap below 4. 28 bytes make three
  // entries, 30 are refused, and 4 make an empty list, which is not the same as none.
  if (bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % kEntryBytes != 0) {
    return std::nullopt;
  }
  if (little_endian(bytes, 0, 4) != kListVersion) return std::nullopt;
  const std::size_t count = (bytes.size() - kHeaderBytes) / kEntryBytes;
  // (65536 - 4) / 8 rounds down to 8191 entries, which also bounds the reserve below.
  if (count > kMostEntries) return std::nullopt;
  std::vector<AccessEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderBytes + i * kEntryBytes;
    const auto tag = static_cast<std::uint16_t>(little_endian(bytes, at, 2));
    if (!known(tag)) return std::nullopt;
    entries.push_back(AccessEntry{static_cast<AccessEntry::Tag>(tag),
                                  static_cast<std::uint16_t>(little_endian(bytes, at + 2, 2)),
                                  little_endian(bytes, at + 4, 4)});
  }
  return entries;
}

// Entries are written in the order given and unchecked, ids included, 4 + 8 bytes for each: three
// entries make 28 bytes.
std::string access_list_bytes(const std::vector<AccessEntry>& entries) {
  std::string out;
  put_little_endian(out, kListVersion, 4);
  for (const AccessEntry& entry : entries) {
    put_little_endian(out, static_cast<std::uint16_t>(entry.tag), 2);
    put_little_endian(out, entry.rights, 2);
    put_little_endian(out, entry.id, 4);
  }
  return out;
}

ListedAccess listed_access(const std::vector<AccessEntry>& list, std::uint32_t owner,
                           std::uint32_t owning_group, std::uint16_t rights, OthersWay::By by) {
  using Tag = AccessEntry::Tag;
  using Whom = OthersWay::Whom;
  // Looked up before the loop, since entries standing ahead of the mask are limited by it too.
  const std::uint16_t mask = mask_of(list);
  ListedAccess answer;
  for (const AccessEntry& entry : list) {
    // Every entry but the owner's and the others' grants only what the mask grants too.
    const bool masked = entry.tag != Tag::owner && entry.tag != Tag::others;
    // A named account with rights 6 under a mask of 4, asked for write: 6 & 4 & 2 = 0, so it is no
    // way in.
    const std::uint16_t granted = entry.rights & (masked ? mask : 0xFFFF) & rights;
    if (granted == 0) continue;
    // When read and write are asked together, an entry granting read alone still counts, with
    // write false.
    const bool write = (granted & kWrite) != 0;
    switch (entry.tag) {
      // The owner isn't someone else, and the mask only limits other entries, granting nothing
      // itself.
      case Tag::owner:
      case Tag::mask:
        break;
      case Tag::account:
        // The owner is judged by its own entry, whatever a named one of it says.
        if (entry.id != owner && !answer.other) {
          answer.other = OthersWay{by, Whom::account, entry.id, write};
        }
        break;
      case Tag::owning_group:
        answer.owning_group = true;
        break;
      case Tag::group:
        // A named entry for the owning group counts as that group, so others_write can still
        // answer that the group is alone.
        if (entry.id == owning_group) {
          answer.owning_group = true;
        } else if (!answer.other) {
          answer.other = OthersWay{by, Whom::group, entry.id, write};
        }
        break;
      case Tag::others:
        // The first way found is kept, but the loop runs on, because the owning group's entry may
        // come later.
        if (!answer.other) answer.other = OthersWay{by, Whom::others, 0, write};
        break;
    }
  }
  return answer;
}

// 0640 and 0662 are answered by the mode; 0660 is not, as its group bit may be the mask of a list.
bool mode_answers_writers(std::uint32_t mode) {
  return (mode & 020) == 0 || (mode & 002) != 0;
}

WriteAnswer others_write(std::uint32_t mode, std::uint32_t owner, std::uint32_t owning_group,
                         const std::optional<std::vector<AccessEntry>>& list, bool list_unread) {
  WriteAnswer answer;
  // Comes before the mode is looked at: with an unread list even 0600 is answered as writable by
  // others.
  if (list_unread) {
    answer.others_may = true;
    answer.way = OthersWay{OthersWay::By::access_list, OthersWay::Whom::unread, 0, true};
    return answer;
  }
  if (!list || mode_answers_writers(mode)) {
    // 0620 gives the group alone, 0622 others as well. The way stays empty, since the mode bits
    // themselves grant it.
    answer.others_may = (mode & 022) != 0;
    answer.group_alone = (mode & 022) == 020;
    return answer;
  }
  const ListedAccess listed =
      listed_access(*list, owner, owning_group, kWrite, OthersWay::By::access_list);
  // With 0660, a mask of 6, the owning group at 4 and a named account at 6, others may write, the
  // group is not alone, and the way names the account.
  answer.others_may = listed.other.has_value() || listed.owning_group;
  answer.group_alone = !listed.other && listed.owning_group;
  answer.way = listed.other;
  return answer;
}

std::optional<OthersWay> made_entries_way(const std::vector<AccessEntry>& default_list,
                                          std::uint32_t owner, std::uint32_t owning_group) {
  const ListedAccess listed = listed_access(default_list, owner, owning_group, kRead | kWrite,
                                            OthersWay::By::default_access_list);
  // Another account or group is reported ahead of the owning group, even if its entry stands later
  // in the list.
  if (listed.other) return listed.other;
  if (!listed.owning_group) return std::nullopt;
  // The owning group's entry, with what it grants.
  const ListedAccess written =
      listed_access(default_list, owner, owning_group, kWrite, OthersWay::By::default_access_list);
  // The first pass tells only that the group gets something, so the second asks for write alone:
  // rights 5 pass the first through read and fail the second, giving write false.
  return OthersWay{OthersWay::By::default_access_list, OthersWay::Whom::owning_group, owning_group,
                   written.owning_group};
}

std::optional<MountOptions> mount_of_device(std::string_view mountinfo, std::uint32_t major,
                                            std::uint32_t minor) {
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    // The line is taken off before it is parsed, so each `continue` below moves on and the loop
    // ends after a last line without a newline.
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
    // its id, its parent's, the device, the root, the mount point, its options, optional fields
    // up to "-", then the file system's type, its source and its super options.
    std::size_t at = 0;
    // The two ids are read only to step over them; the device is the third field.
    next_field(line, at);
    next_field(line, at);
    const std::string_view device = next_field(line, at);
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    std::uint32_t found_major = 0;
    std::uint32_t found_minor = 0;
    const std::string_view major_text = device.substr(0, colon);
    const std::string_view minor_text = device.substr(colon + 1);
    // The number must reach the end of its text: from_chars stops at the x of "98x", and the line
    // is passed over.
    if (std::from_chars(major_text.data(), major_text.data() + major_text.size(), found_major)
                .ptr != major_text.data() + major_text.size() ||
        std::from_chars(minor_text.data(), minor_text.data() + minor_text.size(), found_minor)
                .ptr != minor_text.data() + minor_text.size()) {
      continue;
    }
    if (found_major != major || found_minor != minor) continue;
    // Paths in the fields have their spaces escaped, so " - " parts the line once.
    const std::size_t separator = line.find(" - ");
    // A malformed line of the wanted device ends the search, unlike one whose device can't be
    // read.
    if (separator == std::string_view::npos) return std::nullopt;
    std::size_t after = separator + 3;
    MountOptions mount;
    mount.type = std::string(next_field(line, after));
    next_field(line, after);
    mount.super_options = std::string(next_field(line, after));
    // A type is required, while the super options may be empty.
    if (mount.type.empty()) return std::nullopt;
    return mount;
  }
  return std::nullopt;
}

bool checks_no_access(const MountOptions& mount) {
  const std::string_view type = mount.type;
  // The dot in the prefix keeps out types that merely begin with the same letters, such as
  // "fusectl".
  const bool fuse = type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") ||
                    type.starts_with("fuseblk.");
  // "fuse.sshfs" with "rw,allow_other" answers true; adding default_permissions makes it false.
  return fuse && has_option(mount.super_options, "allow_other") &&
         !has_option(mount.super_options, "default_permissions");
}

}  // namespace korvel::files::posix

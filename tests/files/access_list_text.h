#pragma once

// A POSIX access list written as getfacl prints it in short form ("u::rwx,u:65534:rwx,g::---,
// m::rwx,o::---"; "x" may stand for any right), as the entries the rule reads: for the tests that
// judge lists and those that put them on files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/posix_access.h"

namespace korvel::files::testing {

inline std::vector<posix::AccessEntry> access_entries_of(std::string_view text) {
  using Tag = posix::AccessEntry::Tag;
  std::vector<posix::AccessEntry> entries;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t first = entry.find(':');
    const std::size_t second = entry.find(':', first + 1);
    const std::string_view kind = entry.substr(0, first);
    const std::string_view id = entry.substr(first + 1, second - first - 1);
    const std::string_view rights = entry.substr(second + 1);
    posix::AccessEntry made;
    if (rights.find('r') != std::string_view::npos) made.rights |= posix::kRead;
    if (rights.find('w') != std::string_view::npos) made.rights |= posix::kWrite;
    if (rights.find('x') != std::string_view::npos) made.rights |= 1;
    made.id = id.empty() ? 0xFFFFFFFF : static_cast<std::uint32_t>(std::stoul(std::string(id)));
    if (kind == "u") made.tag = id.empty() ? Tag::owner : Tag::account;
    if (kind == "g") made.tag = id.empty() ? Tag::owning_group : Tag::group;
    if (kind == "m") made.tag = Tag::mask;
    if (kind == "o") made.tag = Tag::others;
    entries.push_back(made);
  }
  return entries;
}

// The attribute's bytes of the list, as the kernel keeps them.
inline std::string access_list_bytes_of(std::string_view text) {
  return posix::access_list_bytes(access_entries_of(text));
}

}  // namespace korvel::files::testing

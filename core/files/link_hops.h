#pragma once

// A chain of symbolic links followed one hop at a time, as a dotfiles manager keeps the user's
// files: each hop is judged again by its caller's rule (a link is followed only from a folder
// that is only the user's, or root's, to change: own_folders.h), 40 hops at most. Each hop reads
// the link beneath the folder that holds it, never by its path again.
//
// What each system's body does with a link:
// - Linux reads its target beneath the folder's descriptor (readlinkat); a target of 4096 bytes
//   or more is not followed.
// - Windows reads no reparse point as a link (a symbolic link, a junction, a mount point): where
//   Linux would follow one, the Windows body stops with `not_followed_here` and each caller
//   refuses in words ("{at} is a symbolic link, which is not followed"), so nothing is read or
//   written through it. A dotfiles manager's link is therefore refused on Windows, not followed.

#include <filesystem>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files::detail {

inline constexpr int kMostLinkHops = 40;

// Why a link was not followed.
struct LinkStop {
  enum class Kind {
    too_many,           // the chain is longer than kMostLinkHops
    too_long,           // its target is longer than this system follows
    not_read,           // the system's error reading it: `error`
    not_followed_here,  // this system's body reads no link (Windows)
  };
  Kind kind;
  SystemError error{};
};

// Where the link `name` beneath the folder `folder` leads, as the link holds it (a relative
// target is relative to that folder): the body's call.
Result<std::filesystem::path, LinkStop> read_link_at(NativeHandle folder,
                                                     const std::filesystem::path& name);

// The hops of one chain, counted.
class LinkHops {
 public:
  // The target of the link `name` beneath `folder`, taken as one more hop: the hop past
  // kMostLinkHops stops with `too_many` before anything is read.
  Result<std::filesystem::path, LinkStop> next(NativeHandle folder,
                                               const std::filesystem::path& name);

 private:
  int taken_ = 0;
};

// Where a link in the folder `from` leads: an absolute target as it is, a relative one from
// `from`.
std::filesystem::path link_destination(const std::filesystem::path& from,
                                       const std::filesystem::path& target);

}  // namespace korvel::files::detail

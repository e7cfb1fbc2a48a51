#pragma once

// The files of this machine an upload reads for the node: each file the front end was shown by a
// listing, with the identity (device and inode) it had then, and each upload's file opened once,
// so that every window of it is read from that one descriptor, never by its path again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/files/open_file.h"

namespace korvel::app {

class HostReads {
 public:
  // The most listed files remembered (the oldest are forgotten first) and the most uploads read
  // at once (the oldest one's file is closed, and opened and checked again by its next window).
  static constexpr std::size_t kMostListed = 400'000;
  static constexpr std::size_t kMostOpen = 64;

  // What a listing saw of a file: which file it was. A file the user edits or touches after the
  // listing is still that file; an identity reused after a removal is a file its maker made, which
  // the open that follows no link out of the listed item never confuses with one reached
  // elsewhere.
  struct Listed {
    files::FileIdentity identity;
    // Whether `status` is of that file.
    bool same_as(const files::FileStatus& status) const { return status.identity == identity; }
  };
  void listed(const std::string& host_path, Listed file);
  // What a listing saw at the path; none when none showed it.
  std::optional<Listed> listed_file(const std::string& host_path) const;

  // The file an upload reads, while it is open.
  std::shared_ptr<const files::OpenFile> reading(const std::string& upload,
                                                 const std::string& host_path) const;
  void keep_reading(const std::string& upload, const std::string& host_path,
                    std::shared_ptr<const files::OpenFile> file);
  // The upload read its last window: its file is closed.
  void done(const std::string& upload, const std::string& host_path);

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex lock_;
  std::map<std::string, Listed> listed_;
  std::deque<std::string> listed_order_;
  std::map<Key, std::shared_ptr<const files::OpenFile>> open_;
  std::deque<Key> open_order_;
};

}  // namespace korvel::app

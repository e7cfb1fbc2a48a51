#pragma once

// The door's own reach into a folder's or a file's system handle, for the door's bodies
// (core/files/*_linux.cpp) and the platform layer under it alone: nothing above the door holds a
// descriptor of the door's, so nothing there can act on a checked folder or file outside a door
// call (the source check refuses this header above core/files/ and platform/).

#include <filesystem>
#include <utility>

#include "core/files/folder.h"
#include "core/files/open_file.h"

namespace korvel::files {

struct NativeAccess {
  static NativeHandle handle(const Folder& folder) { return folder.fd_.get(); }
  static NativeHandle handle(const OpenFile& file) { return file.fd_.get(); }
  static Folder folder(UniqueFd fd, FileStatus status, std::filesystem::path path,
                       const FolderUse& use) {
    return Folder(std::move(fd), status, std::move(path), use);
  }
};

}  // namespace korvel::files

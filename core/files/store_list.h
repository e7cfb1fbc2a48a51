#pragma once

// Every file the two programs keep that goes through the store rules (store.h), with its format,
// the largest file its reader takes (and so the largest save), its mode and the mode of the
// folders made for it. The folders are 0700: each holds a token, a key, or the program the
// user's service runs. A store added here is tried by the store fault tests.

#include <sys/stat.h>

#include <array>
#include <cstddef>

#include "core/files/store.h"

namespace korvel::files::stores {

inline constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;  // 0600
inline constexpr mode_t kOwnerOnlyFolder = S_IRWXU;          // 0700
// A folder others may read but only its owner write: a machine-wide install's (made by root), and
// the desktop's update downloads (as the usual umask makes them, whatever the umask).
inline constexpr mode_t kOwnerWrittenFolder =
    S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;  // 0755
// Files others may read but only their owner write: the desktop's daily log files
// ("korvel-app.log.{day}", in its data folder, written as they go and never read back) and its
// update downloads.
inline constexpr mode_t kOwnerWrittenFile = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;  // 0644
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The command line's configuration folder.
inline constexpr StoreEntry kCliProfiles{
    .file = "profiles.toml",
    .format = StoreFormat::toml,
    .read_bound = kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
};
// The node identities the command line verified itself, by address: a trusted identity.
inline constexpr StoreEntry kCliKnownNodes{
    .file = "known_nodes.toml",
    .format = StoreFormat::toml,
    .read_bound = kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
};

// The desktop's configuration folder.
inline constexpr StoreEntry kDesktopProfiles{
    .file = "profiles.json",
    .format = StoreFormat::json,
    .read_bound = 64 * kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
};
inline constexpr StoreEntry kProjectUiState{
    .file = "project-ui-state.json",
    .format = StoreFormat::json,
    .read_bound = 64 * kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::anyone,
};
inline constexpr StoreEntry kCloudAccount{
    .file = "cloud-account.json",
    .format = StoreFormat::json,
    .read_bound = kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::anyone,
};

// The desktop's data folder (beside its log and the local node's program).
inline constexpr StoreEntry kCloudAccountKey{
    .file = "cloud-account.key",
    .format = StoreFormat::text,
    .read_bound = kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
};
inline constexpr StoreEntry kTornOutWindows{
    .file = "torn-out-windows.json",
    .format = StoreFormat::json,
    .read_bound = 64 * kMiB,
    .file_mode = kOwnerOnlyFile,
    .folder_mode = kOwnerOnlyFolder,
    .trust = StoreTrust::anyone,
};

inline constexpr std::array kAll{kCliProfiles,  kCliKnownNodes,   kDesktopProfiles, kProjectUiState,
                                 kCloudAccount, kCloudAccountKey, kTornOutWindows};

}  // namespace korvel::files::stores

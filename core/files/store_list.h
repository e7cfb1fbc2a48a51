#pragma once

// Every file the two programs keep that goes through the store rules (store.h), with its format,
// the largest file its reader takes (and so the largest save), its access, the access of the
// folders made for it, whose file it may be, and where the key of its sealed secrets lives. Most
// folders are owner-only: each holds a token, a key, or the program the user's service runs. Each
// states its trust (store.h): owner-only, or why another account's file may be read. A store added
// here is tried by the store fault tests and the local boundary tests.

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/files/store.h"

namespace korvel::files::stores {

// The accesses of file_use.h, set whatever the umask (on Windows as the file door's access lists).
inline constexpr FileAccess kOwnerOnlyFile = FileAccess::owner_only;    // 0600
inline constexpr FileAccess kOwnerOnlyFolder = FileAccess::owner_only;  // 0700
// A folder others may read and enter but only its owner write: a machine-wide install's (made by
// root), and the desktop's update downloads (as the usual umask makes them, whatever the umask).
inline constexpr FileAccess kOwnerWrittenFolder = FileAccess::owner_writes_others_run;  // 0755
// Files others may read but only their owner write: the desktop's daily log files
// ("korvel-app.log.{day}", in its data folder, written as they go and never read back) and its
// update downloads.
inline constexpr FileAccess kOwnerWrittenFile = FileAccess::owner_writes_others_read;  // 0644
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The command line's configuration folder.
inline constexpr StoreEntry kCliProfiles{
    .file = "profiles.toml",
    .format = StoreFormat::toml,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
};
// The node identities the command line verified itself, by address: a trusted identity.
inline constexpr StoreEntry kCliKnownNodes{
    .file = "known_nodes.toml",
    .format = StoreFormat::toml,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
};

// The desktop's configuration folder.
inline constexpr StoreEntry kDesktopProfiles{
    .file = "profiles.json",
    .format = StoreFormat::json,
    .read_bound = 64 * kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
};
// The project runners it keeps are commands the user runs with a click: owner-only.
inline constexpr StoreEntry kProjectUiState{
    .file = "project-ui-state.json",
    .format = StoreFormat::json,
    .read_bound = 64 * kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
};
// The cloud account's token and sign-in, sealed by the key in the user's keyring (or else in
// "cloud-account.key").
inline constexpr StoreEntry kCloudAccount{
    .file = "cloud-account.json",
    .format = StoreFormat::json,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::keyring_else_key_file,
};

// The desktop's data folder (beside its log and the local node's program).
inline constexpr StoreEntry kCloudAccountKey{
    .file = "cloud-account.key",
    .format = StoreFormat::text,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
};
inline constexpr StoreEntry kTornOutWindows{
    .file = "torn-out-windows.json",
    .format = StoreFormat::json,
    .read_bound = 64 * kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::anyone,
    .anyone_because =
        "it says only where the torn-out windows stood and what they showed, each bound and "
        "clamped as it is read; what another account could put there opens a page of the desktop, "
        "never sends, runs or trusts anything",
    .sealing = StoreSealing::none,
    .secret = Secret::none,
};

// The node's files, written by the command line's install and certificate commands and by its
// offline history commands while the node is stopped. The settings hold the node's token, which
// both programs take from them (the command line to reach the node, the desktop the node it
// runs), and say which port to probe and whether the desktop runs the node: owner-only, whoever
// reads them. A machine-wide node's are root's, which the rule takes. Every reader takes a
// mebibyte, and so no save may pass it. Install, cert, the local node's set-up, promote and demote
// and the offline restore all change them: each in turn (store_turn.h).
inline constexpr StoreEntry kNodeConfig{
    .file = "config.toml",
    .format = StoreFormat::toml,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
    .writers = StoreWriters::in_turn,
};
// A version of the node's settings, in "config-history" beside them: the text before a change,
// its secrets sealed, and the version's metadata. The folder holds only owner-only files and is
// made as the node makes it.
inline constexpr StoreEntry kConfigVersion{
    .file = "{at}-{n}.toml",
    .format = StoreFormat::toml,
    .read_bound = 16 * kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerWrittenFolder,
    .trust = StoreTrust::anyone,
    .anyone_because =
        "a version of the node's settings, which the node writes as the account it runs as (a "
        "machine-wide node's is not the caller's); its secrets are sealed with the node's key",
    .sealing = StoreSealing::key_file,
};
inline constexpr StoreEntry kConfigVersionMeta{
    .file = "{at}-{n}.json",
    .format = StoreFormat::json,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerWrittenFolder,
    .trust = StoreTrust::anyone,
    .anyone_because =
        "the metadata of a version of the node's settings, which the node writes as the account "
        "it runs as (a machine-wide node's is not the caller's); it holds no secret",
    .sealing = StoreSealing::none,
};
// The key that opens the sealed secrets of the versions, in the node's data folder; the node
// writes it, the command line only reads it.
inline constexpr StoreEntry kHistoryKey{
    .file = "history.key",
    .format = StoreFormat::text,
    .read_bound = kMiB,
    .file_access = kOwnerOnlyFile,
    .folder_access = kOwnerOnlyFolder,
    .trust = StoreTrust::anyone,
    .anyone_because =
        "the node writes it as the account it runs as (a machine-wide node's is not the "
        "caller's); the command line only reads it to open versions of that node's settings",
    .sealing = StoreSealing::none,
};

inline constexpr std::array kAll{kCliProfiles,       kCliKnownNodes, kDesktopProfiles,
                                 kProjectUiState,    kCloudAccount,  kCloudAccountKey,
                                 kTornOutWindows,    kNodeConfig,    kConfigVersion,
                                 kConfigVersionMeta, kHistoryKey};

// A store's file is replaced whole with an access set on its handle: made by the owner, for the
// owner alone or for others to read.
constexpr bool file_access_of_a_store(const StoreEntry& entry) {
  return entry.file_access == FileAccess::owner_only ||
         entry.file_access == FileAccess::owner_writes_others_read;
}
constexpr bool folder_access_of_a_store(const StoreEntry& entry) {
  return entry.folder_access == FileAccess::owner_only ||
         entry.folder_access == FileAccess::owner_writes_others_run;
}
static_assert(std::all_of(kAll.begin(), kAll.end(), file_access_of_a_store) &&
                  std::all_of(kAll.begin(), kAll.end(), folder_access_of_a_store),
              "a store's file is owner-only or others read it; its folder others enter or not");

// No entry leaves its trust to a default.
static_assert(std::all_of(kAll.begin(), kAll.end(), trust_stated),
              "every store states its trust: owner_only, or anyone with its reason");

}  // namespace korvel::files::stores

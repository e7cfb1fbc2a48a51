// A file system of the tests that plays what network and removable file systems do: the folder's
// own content served again through FUSE (libfuse3), in a mount namespace of its own, with the
// limits chosen by its modes. The program under test runs in that namespace, so that nothing
// outside the test sees the mount; what it leaves is in the folder afterwards.
//
// Usage: fault_fuse MODES FOLDER PROGRAM [ARG...]
//
// MODES is a comma-separated list (or "none"):
//   no-rename-flags  a rename with any flag (RENAME_NOREPLACE, RENAME_EXCHANGE, …) is refused with
//                    EINVAL, as NFS, 9p, sshfs and many FUSE file systems refuse it
//   no-links         a hard link is refused with EPERM, as vfat and many FUSE file systems do
//   one-mode         every entry shows one owner (the account that mounted it) and one mode, as
//                    vfat with umask 022 shows: folders 0755, files 0644; chmod and chown are
//                    taken and change nothing
//   one-mode=MODE    the same with files shown in MODE (octal, such as 0604, as vfat with
//                    fmask=0073 shows them) and folders in MODE with a search bit beside each
//                    read bit (0604: 0705)
//   eio-fsync        every fsync of a file or a folder fails with EIO
//   eio-rename       every rename fails with EIO
//   chmod=ERROR      every chmod is refused with ERROR (ENOSYS as fusefat, EPERM as vfat refusing
//                    a mode it cannot show, EOPNOTSUPP), the entry left as it was
//   owner=UID        every entry shows the account UID as its owner and group, as a disk mounted
//                    for that account shows what anyone makes there (exFAT with uid=UID)
//   refused-names=ERROR  an entry whose name holds one of " * : < > ? \ | or a control character
//                    is never made: its create, mkdir, rename, link or symlink fails with ERROR
//                    (EPERM as fusefat, ENOENT as exfat-fuse, EINVAL as the kernel's vfat)
//   allow-other      mounted with allow_other and without default_permissions, as sshfs -o
//                    allow_other is: the kernel checks no account's access, and the server (root)
//                    lets every account read and write every entry whatever its mode shows
//
// Once the mount is up PROGRAM runs as a child of this process; when it has ended the file system
// is unmounted (its server's loop ends as the kernel closes the connection), and this process
// exits with the program's status (128 + the signal's number, said on standard error, where a
// signal ended it). Nothing is ended by a signal.
//
// Exits 77 with its reason on standard error where the account may not mount it here: no
// /dev/fuse it may open, or no mount namespace of its own (an account that is not root).

#define FUSE_USE_VERSION 35

#include <fcntl.h>
#include <fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr int kSkipped = 77;

struct Modes {
  bool no_rename_flags = false;
  bool no_links = false;
  bool one_mode = false;
  mode_t file_mode = 0644;    // what one-mode shows every file
  mode_t folder_mode = 0755;  // and every folder
  bool eio_fsync = false;
  bool eio_rename = false;
  int chmod_error = 0;  // none: chmod as the folder's own file system takes it
  bool shown_owner = false;
  uid_t owner = 0;     // what owner=UID shows every entry as
  int name_error = 0;  // none: every name as the folder's own file system takes it
  bool allow_other = false;
};

// What the server reads: set once before the mount, never changed after.
struct Served {
  Modes modes;
  int folder = -1;  // the folder's own content, opened before the mount covered it
  uid_t owner = 0;
  gid_t group = 0;
};

Served& served() {
  return *static_cast<Served*>(fuse_get_context()->private_data);
}

// The path FUSE names ("/", "/a/b") as one relative to the served folder.
const char* relative(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? "." : path;
}

int failed() {
  return -errno;
}

void shown_as_one_mode(struct stat* st) {
  const Served& s = served();
  // One mode shows every entry as the mount's owner's, owner=UID as that account's.
  if (s.modes.one_mode) {
    st->st_uid = s.owner;
    st->st_gid = s.group;
  }
  if (s.modes.shown_owner) {
    st->st_uid = s.modes.owner;
    st->st_gid = static_cast<gid_t>(s.modes.owner);
  }
  if (!s.modes.one_mode) return;
  if (S_ISDIR(st->st_mode)) {
    st->st_mode = S_IFDIR | s.modes.folder_mode;
  } else if (S_ISREG(st->st_mode)) {
    st->st_mode = S_IFREG | s.modes.file_mode;
  }
}

// Whether the last component of `path` holds what refused-names refuses.
bool name_refused(const char* path) {
  const char* last = std::strrchr(path, '/');
  for (const char* c = last == nullptr ? path : last + 1; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("\"*:<>?\\|", *c) != nullptr) {
      return true;
    }
  }
  return false;
}

// The error an entry to be made at `path` is refused with (a negative error number), or 0.
int refused_name(const char* path) {
  const int error = served().modes.name_error;
  return error != 0 && name_refused(path) ? -error : 0;
}

// A new entry belongs to the account that asked for it, as on any file system; the server runs
// as root where it may mount.
void owned_by_caller(const char* name) {
  const fuse_context* context = fuse_get_context();
  if (::geteuid() == 0) {
    ::fchownat(served().folder, name, context->uid, context->gid, AT_SYMLINK_NOFOLLOW);
  }
}

int do_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  const int result = fi != nullptr
                         ? ::fstat(static_cast<int>(fi->fh), st)
                         : ::fstatat(served().folder, relative(path), st, AT_SYMLINK_NOFOLLOW);
  if (result != 0) return failed();
  shown_as_one_mode(st);
  return 0;
}

int do_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t got = ::readlinkat(served().folder, relative(path), buffer, size - 1);
  if (got < 0) return failed();
  buffer[got] = '\0';
  return 0;
}

// Sockets and pipes (a program's own listening socket in a home on the mount).
int do_mknod(const char* path, mode_t mode, dev_t device) {
  if (const int refused = refused_name(path)) return refused;
  if (::mknodat(served().folder, relative(path), mode, device) != 0) return failed();
  owned_by_caller(relative(path));
  return 0;
}

int do_mkdir(const char* path, mode_t mode) {
  if (const int refused = refused_name(path)) return refused;
  if (::mkdirat(served().folder, relative(path), mode) != 0) return failed();
  owned_by_caller(relative(path));
  return 0;
}

int do_unlink(const char* path) {
  return ::unlinkat(served().folder, relative(path), 0) == 0 ? 0 : failed();
}

int do_rmdir(const char* path) {
  return ::unlinkat(served().folder, relative(path), AT_REMOVEDIR) == 0 ? 0 : failed();
}

int do_symlink(const char* target, const char* path) {
  if (const int refused = refused_name(path)) return refused;
  if (::symlinkat(target, served().folder, relative(path)) != 0) return failed();
  owned_by_caller(relative(path));
  return 0;
}

int do_rename(const char* from, const char* to, unsigned int flags) {
  const Served& s = served();
  if (s.modes.eio_rename) return -EIO;
  if (const int refused = refused_name(to)) return refused;
  if (flags != 0 && s.modes.no_rename_flags) return -EINVAL;
  if (::renameat2(s.folder, relative(from), s.folder, relative(to), flags) != 0) return failed();
  return 0;
}

int do_link(const char* from, const char* to) {
  const Served& s = served();
  if (s.modes.no_links) return -EPERM;
  if (const int refused = refused_name(to)) return refused;
  return ::linkat(s.folder, relative(from), s.folder, relative(to), 0) == 0 ? 0 : failed();
}

int do_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (served().modes.chmod_error != 0) return -served().modes.chmod_error;
  if (served().modes.one_mode) return 0;
  const int result = fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode)
                                   : ::fchmodat(served().folder, relative(path), mode, 0);
  return result == 0 ? 0 : failed();
}

int do_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  // A disk mounted for one account takes a change of owner and changes nothing.
  if (served().modes.one_mode || served().modes.shown_owner) return 0;
  const int result =
      fi != nullptr ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                    : ::fchownat(served().folder, relative(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : failed();
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : failed();
  const int fd = ::openat(served().folder, relative(path), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed();
  const int result = ::ftruncate(fd, size) == 0 ? 0 : failed();
  ::close(fd);
  return result;
}

// The flags of an open the served folder takes: never a link followed, never a terminal taken.
int open_flags(int flags) {
  return (flags & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
}

int do_open(const char* path, fuse_file_info* fi) {
  const int fd = ::openat(served().folder, relative(path), open_flags(fi->flags));
  if (fd < 0) return failed();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  if (const int refused = refused_name(path)) return refused;
  // The kernel asks for a create where it met no entry; another may have come since, which only
  // an exclusive open refuses.
  const int fd = ::openat(served().folder, relative(path),
                          open_flags(fi->flags) | O_CREAT | (fi->flags & O_EXCL), mode);
  if (fd < 0) return failed();
  owned_by_caller(relative(path));
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t got = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got < 0 ? failed() : static_cast<int>(got);
}

int do_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t put = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return put < 0 ? failed() : static_cast<int>(put);
}

int do_statfs(const char*, struct statvfs* info) {
  return ::fstatvfs(served().folder, info) == 0 ? 0 : failed();
}

int do_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int do_fsync(const char*, int data_only, fuse_file_info* fi) {
  if (served().modes.eio_fsync) return -EIO;
  const int fd = static_cast<int>(fi->fh);
  return (data_only != 0 ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : failed();
}

int do_opendir(const char* path, fuse_file_info* fi) {
  const int fd =
      ::openat(served().folder, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
  const int copy = ::dup(static_cast<int>(fi->fh));
  if (copy < 0) return failed();
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return -error;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int do_releasedir(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int do_fsyncdir(const char*, int, fuse_file_info* fi) {
  if (served().modes.eio_fsync) return -EIO;
  return ::fsync(static_cast<int>(fi->fh)) == 0 ? 0 : failed();
}

int do_access(const char* path, int mask) {
  return ::faccessat(served().folder, relative(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                      : failed();
}

int do_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  const int result = fi != nullptr
                         ? ::futimens(static_cast<int>(fi->fh), times)
                         : ::utimensat(served().folder, relative(path), times, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : failed();
}

void* do_init(fuse_conn_info*, fuse_config* config) {
  // Every entry as the served folder has it now: the tests change it beneath the mount between
  // runs, and identity checks read the inode numbers the folder gives.
  config->use_ino = 1;
  config->hard_remove = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = do_getattr;
  ops.readlink = do_readlink;
  ops.mknod = do_mknod;
  ops.mkdir = do_mkdir;
  ops.unlink = do_unlink;
  ops.rmdir = do_rmdir;
  ops.symlink = do_symlink;
  ops.rename = do_rename;
  ops.link = do_link;
  ops.chmod = do_chmod;
  ops.chown = do_chown;
  ops.truncate = do_truncate;
  ops.open = do_open;
  ops.read = do_read;
  ops.write = do_write;
  ops.statfs = do_statfs;
  ops.release = do_release;
  ops.fsync = do_fsync;
  ops.opendir = do_opendir;
  ops.readdir = do_readdir;
  ops.releasedir = do_releasedir;
  ops.fsyncdir = do_fsyncdir;
  ops.init = do_init;
  ops.access = do_access;
  ops.create = do_create;
  ops.utimens = do_utimens;
  return ops;
}

// An error's name as the modes give it: ENOSYS, EPERM, EOPNOTSUPP, ENOENT or EINVAL.
int error_named(std::string_view name) {
  struct Named {
    std::string_view name;
    int error;
  };
  static constexpr Named kNamed[] = {{"ENOSYS", ENOSYS},
                                     {"EPERM", EPERM},
                                     {"EOPNOTSUPP", EOPNOTSUPP},
                                     {"ENOENT", ENOENT},
                                     {"EINVAL", EINVAL}};
  for (const Named& named : kNamed) {
    if (named.name == name) return named.error;
  }
  return 0;
}

bool read_modes(std::string_view text, Modes& modes) {
  if (text == "none") return true;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view mode = text.substr(0, comma);
    if (mode == "no-rename-flags") {
      modes.no_rename_flags = true;
    } else if (mode == "no-links") {
      modes.no_links = true;
    } else if (mode == "one-mode") {
      modes.one_mode = true;
    } else if (mode.substr(0, 9) == "one-mode=" && mode.size() == 13) {
      // Four octal digits, the file's mode; the folder's adds a search bit to each read bit.
      mode_t shown = 0;
      for (const char digit : mode.substr(9)) {
        if (digit < '0' || digit > '7') return false;
        shown = shown * 8 + static_cast<mode_t>(digit - '0');
      }
      modes.one_mode = true;
      modes.file_mode = shown & 0777;
      modes.folder_mode = (shown | ((shown & 0444) >> 2)) & 0777;
    } else if (mode == "eio-fsync") {
      modes.eio_fsync = true;
    } else if (mode == "eio-rename") {
      modes.eio_rename = true;
    } else if (mode.substr(0, 6) == "chmod=") {
      modes.chmod_error = error_named(mode.substr(6));
      if (modes.chmod_error == 0) return false;
    } else if (mode.substr(0, 14) == "refused-names=") {
      modes.name_error = error_named(mode.substr(14));
      if (modes.name_error == 0) return false;
    } else if (mode.substr(0, 6) == "owner=" && mode.size() > 6) {
      uid_t owner = 0;
      for (const char digit : mode.substr(6)) {
        if (digit < '0' || digit > '9' || owner > 100'000'000) return false;
        owner = owner * 10 + static_cast<uid_t>(digit - '0');
      }
      modes.shown_owner = true;
      modes.owner = owner;
    } else if (mode == "allow-other") {
      modes.allow_other = true;
    } else {
      return false;
    }
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return true;
}

int fail(const char* what, int status) {
  std::fprintf(stderr, "fault_fuse: %s: %s\n", what, std::strerror(errno));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Served served;
  if (argc < 4 || !read_modes(argv[1], served.modes)) {
    std::fprintf(stderr,
                 "usage: fault_fuse MODES FOLDER PROGRAM [ARG...]\n"
                 "MODES: none, or a comma-separated list of no-rename-flags, no-links, one-mode, "
                 "one-mode=MODE, eio-fsync, eio-rename, chmod=ERROR, owner=UID, "
                 "refused-names=ERROR, allow-other\n");
    return 2;
  }
  const char* folder = argv[2];
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail("/dev/fuse", kSkipped);
  if (::unshare(CLONE_NEWNS) != 0) return fail("a mount namespace of its own", kSkipped);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("making the mounts private", kSkipped);
  }
  served.folder = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (served.folder < 0) return fail(folder, 1);
  served.owner = ::getuid();
  served.group = ::getgid();

  char name[] = "fault_fuse";
  char option[] = "-o";
  char checked[] = "fsname=fault_fuse,subtype=fault,allow_other,default_permissions";
  char unchecked[] = "fsname=fault_fuse,subtype=fault,allow_other";
  char* fuse_argv[] = {name, option, served.modes.allow_other ? unchecked : checked, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  // The library copies the arguments it adds to; they are its to free once the server is done.
  struct FreedArgs {
    fuse_args& args;
    ~FreedArgs() { fuse_opt_free_args(&args); }
  } freed_args{args};
  const fuse_operations ops = operations();
  fuse* fs = fuse_new(&args, &ops, sizeof ops, &served);
  if (fs == nullptr) {
    std::fprintf(stderr, "fault_fuse: the file system could not be made\n");
    return 1;
  }
  if (fuse_mount(fs, folder) != 0) {
    fuse_destroy(fs);
    std::fprintf(stderr, "fault_fuse: mounting %s failed\n", folder);
    return kSkipped;
  }

  // The program starts before the server's thread, so that the fork copies one thread alone;
  // its first call on the mount waits for the server's answer to the kernel's INIT.
  const pid_t program = ::fork();
  if (program < 0) return fail("fork", 1);
  if (program == 0) {
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "fault_fuse: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  std::thread server([fs] { fuse_loop(fs); });

  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  // The unmount closes the connection: the server's read answers ENODEV and its loop ends.
  if (::umount2(folder, 0) != 0) {
    std::fprintf(stderr, "fault_fuse: unmounting %s: %s; detached instead\n", folder,
                 std::strerror(errno));
    ::umount2(folder, MNT_DETACH);
    // The server's read waits on a connection something still holds: this process's end closes
    // the connection's last descriptor, which ends it.
    std::_Exit(1);
  }
  server.join();
  fuse_unmount(fs);
  fuse_destroy(fs);
  ::close(served.folder);
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "fault_fuse: %s was ended by signal %d\n", argv[3], WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

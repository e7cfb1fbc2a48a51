"""The tests' FUSE file system with limits (tests/support/fault_fuse.cpp): whether it can run
here, and the launcher that runs a program with a folder served through it."""

import os
import subprocess
import tempfile

import process_end

FAULT_FUSE = os.environ.get("FAULT_FUSE", "fault_fuse")

# The modes of the file system (fault_fuse.cpp says what each plays).
NO_RENAME_FLAGS = "no-rename-flags"
NO_LINKS = "no-links"
ONE_MODE = "one-mode"
# Files open to others but not to the group (vfat with fmask=0073), folders 0705.
ONE_MODE_OTHERS_READ = "one-mode=0604"
# Every entry shown as the account 65534's (exFAT mounted with uid=65534,gid=65534).
OWNED_BY_NOBODY = "owner=65534"
EIO_FSYNC = "eio-fsync"
EIO_RENAME = "eio-rename"
# chmod refused with each error a file system that sets no mode answers (fusefat's is ENOSYS).
CHMOD_ENOSYS = "chmod=ENOSYS"
CHMOD_EPERM = "chmod=EPERM"
CHMOD_EOPNOTSUPP = "chmod=EOPNOTSUPP"
# Every entry shown 0700, as fusefat shows each.
ONE_MODE_OWNER_ONLY = "one-mode=0700"
# Every entry shown as the account 65534's, as a disk mounted for it (exFAT with uid=65534).
OWNER_NOBODY = "owner=65534"
# Names holding " * : < > ? \ | refused, with fusefat's error, exfat-fuse's and the kernel's vfat's.
REFUSED_NAMES_EPERM = "refused-names=EPERM"
REFUSED_NAMES_ENOENT = "refused-names=ENOENT"
REFUSED_NAMES_EINVAL = "refused-names=EINVAL"
# allow_other without default_permissions (sshfs -o allow_other): no account's access is checked.
ALLOW_OTHER = "allow-other"


def fault_fuse_missing(fault_fuse=FAULT_FUSE):
    """Why the file system cannot be mounted here (an account that may not open /dev/fuse or make
    a mount namespace of its own), or None; a fixture that fails otherwise is the test's fault,
    not the machine's."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    with tempfile.TemporaryDirectory() as folder:
        probe = subprocess.run([fault_fuse, "none", folder, "/bin/true"], capture_output=True,
                               timeout=20)
    if probe.returncode == 77:
        return ("the tests' FUSE file system cannot be mounted here: " +
                probe.stderr.decode(errors="replace").strip())
    if probe.returncode != 0:
        raise AssertionError("fault_fuse ended with %s: %s" % (
            process_end.describe(probe.returncode), probe.stderr.decode(errors="replace")))
    return None


def launcher(folder, *modes, fault_fuse=FAULT_FUSE):
    """The command's head that runs a program with `folder` served through the file system in the
    given modes (none: every call as the folder's own file system answers it)."""
    return [fault_fuse, ",".join(modes) if modes else "none", folder]


# Debian's exFAT driver (exfat-fuse) and its maker (exfatprogs), for a real volume of the test's.
EXFAT_TOOLS = ("/usr/sbin/mount.exfat-fuse", "/usr/sbin/mkfs.exfat", "/usr/sbin/losetup",
               "/usr/bin/unshare")
# What on_exfat's script ends with where no loop device could be set up here.
NO_LOOP_DEVICE = 97


def exfat_volume_missing():
    """Why a real exFAT volume cannot be mounted here (not root, its tools not installed), or
    None."""
    if os.geteuid() != 0:
        return "needs root to set up a loop device and mount a volume in a mount namespace"
    for tool in EXFAT_TOOLS:
        if not os.path.exists(tool):
            return "%s is not here: scripts/setup installs exfat-fuse, exfatprogs and mount" % tool
    return None


def on_exfat(work, options, *command):
    """The command that runs `command` (after which `ls -A` of the volume is printed) with an
    exFAT volume of 32 MiB (made at the first call for `work`, the same one after) mounted at
    `{work}/volume` with `options` (exfat-fuse's, such as uid=65534,gid=65534,umask=077), in a
    mount namespace of its own: its loop device is let go of (autoclear) once mounted, so that it
    goes with the mount whatever ends the namespace. The script ends with the command's status,
    NO_LOOP_DEVICE where no loop device could be set up; the volume's listing follows a line "--"
    on standard output."""
    image = os.path.join(work, "exfat.img")
    volume = os.path.join(work, "volume")
    os.makedirs(volume, exist_ok=True)
    made = os.path.exists(image)
    if not made:
        with open(image, "wb") as f:
            f.truncate(32 << 20)
    script = ('img=$1; m=$2; o=$3; made=$4; shift 4; '
              '[ "$made" = 1 ] || mkfs.exfat "$img" >/dev/null || exit 98; '
              'dev=$(losetup -f --show "$img") || exit %d; '
              'mount.exfat-fuse -o "$o" "$dev" "$m" >/dev/null || '
              '{ losetup -d "$dev"; exit 96; }; '
              'losetup -d "$dev"; "$@"; s=$?; echo --; ls -A "$m"; umount "$m"; exit $s'
              % NO_LOOP_DEVICE)
    return ["unshare", "-m", "sh", "-c", script, "sh", image, volume, options,
            "1" if made else "0", *command]

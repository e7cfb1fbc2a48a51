// A file system that stopped answering, for the tests: mounts a FUSE file system at a folder in a
// mount namespace of its own, answers the kernel's first request (INIT) and then nothing more,
// and runs the program under test in that namespace, so that nothing outside the test sees the
// mount.
//
// Usage: hung_fuse FOLDER PROGRAM [ARG...]
//
// Once the mount is up, this process becomes PROGRAM (its status is the program's); a child of it
// holds the FUSE connection and never reads another request, so every call on a path under
// FOLDER waits. A request never read is one a fatal signal still ends, so the program's exit is
// never held in the kernel. The child dies with the program (PR_SET_PDEATHSIG), which closes the
// last descriptor of the connection and so aborts it: no call is left waiting on it, and the
// mount goes with the namespace.
//
// Exits 77 with its reason on standard error where the machine has no FUSE or no namespaces.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kSkipped = 77;

int fail(const char* what, int status) {
  std::fprintf(stderr, "hung_fuse: %s: %s\n", what, std::strerror(errno));
  return status;
}

// Reads the kernel's INIT and answers it; true once answered.
bool answer_init(int fuse) {
  alignas(8) static char request[FUSE_MIN_READ_BUFFER + 4096];
  ssize_t got = -1;
  do {
    got = ::read(fuse, request, sizeof request);
  } while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(fuse_in_header) + sizeof(fuse_init_in))) return false;
  fuse_in_header header{};
  std::memcpy(&header, request, sizeof header);
  if (header.opcode != FUSE_INIT) return false;
  fuse_init_in init{};
  std::memcpy(&init, request + sizeof header, sizeof init);
  struct {
    fuse_out_header header;
    fuse_init_out init;
  } reply{};
  reply.header.len = sizeof reply;
  reply.header.unique = header.unique;
  reply.init.major = FUSE_KERNEL_VERSION;
  reply.init.minor =
      init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
  reply.init.max_readahead = init.max_readahead;
  reply.init.max_write = 4096;
  return ::write(fuse, &reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
}

}  // namespace

// A sanitized program checks for leaks as it ends (at exit and at _exit alike) by stopping each of
// its threads; one held in a request of this file system never stops, so the check, and with it
// the end, would wait for good. The program under test ends with such a thread by design; every
// other test checks it for leaks.
static void keep_the_leak_checker_off_the_mount() {
#if defined(__SANITIZE_ADDRESS__)
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  options += options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hung_fuse FOLDER PROGRAM [ARG...]\n");
    return 2;
  }
  const char* folder = argv[1];
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail("/dev/fuse", kSkipped);
  if (::unshare(CLONE_NEWNS) != 0) return fail("a mount namespace of its own", kSkipped);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("making the mounts private", kSkipped);
  }
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return fail("/dev/fuse", kSkipped);
  const std::string options = "fd=" + std::to_string(fuse) +
                              ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid());
  if (::mount("hung", folder, "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return fail("mounting the file system", kSkipped);
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail("pipe", 1);
  const pid_t program = ::getpid();
  const pid_t server = ::fork();
  if (server < 0) return fail("fork", 1);
  if (server == 0) {
    ::close(ready[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != program) _exit(0);
    if (!answer_init(fuse)) _exit(1);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    ::close(ready[1]);
    // Never reads again: every later request stays queued, unanswered.
    for (;;) ::pause();
  }
  ::close(fuse);
  ::close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  char byte = 0;
  if (::poll(&wait, 1, 5000) != 1 || ::read(ready[0], &byte, 1) != 1) {
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::fprintf(stderr, "hung_fuse: the kernel's INIT was not answered\n");
    return 1;
  }
  ::close(ready[0]);
  keep_the_leak_checker_off_the_mount();
  ::execv(argv[2], argv + 2);
  return fail(argv[2], 127);
}

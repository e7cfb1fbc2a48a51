// Runs a program and writes its CPU time and peak resident memory to a file, for the scaling
// benchmark. The kernel counts into a process's peak the memory it held before it executed
// another program, so a program started by a large parent (the benchmark's Python, once it has
// built a fixture of a million items) reports the parent's peak; started from this small
// process, it reports its own, above this program's floor of a few pages.
// Usage: korvel_measured_run FIGURES_FILE PROGRAM [ARGUMENTS...]
// FIGURES_FILE gets one line: "CPU_SECONDS PEAK_BYTES EXIT_CODE SIGNAL" (SIGNAL 0 when the
// program exited, EXIT_CODE -1 when a signal ended it); this program exits with the exit code, or
// 128 + the signal, as a shell would show it.
// The program ends with this one: it is killed when its runner is.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: korvel_measured_run FIGURES_FILE PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("korvel_measured_run: fork");
    return 2;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::execvp(argv[2], argv + 2);
    std::perror("korvel_measured_run: exec");
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::FILE* figures = std::fopen(argv[1], "w");
  if (figures == nullptr) {
    std::perror("korvel_measured_run: the figures file");
    return 2;
  }
  std::fprintf(figures, "%.6f %ld %d %d\n", cpu, usage.ru_maxrss * 1024L, exit_code, signal);
  std::fclose(figures);
  return signal != 0 ? 128 + signal : exit_code;
}

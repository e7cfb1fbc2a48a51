// The toolkit's open takes the fault signals for its own while it runs and gives them back as it
// found them, flags and all: the program's fault handler reads each signal's information
// (SA_SIGINFO) and meets a stack that overflowed on the alternate one (SA_ONSTACK). Given back by
// its handler alone, as signal() does, the handler read its information from stack memory the
// kernel never wrote, and a fault the window sent itself on another thread ended it as a request
// to end from outside (status 0, not 3).

#include "app/shell/gtk/toolkit_open.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

void program_fault_handler(int, siginfo_t*, void*) {}

TEST(ToolkitOpen, GivesTheFaultSignalsBackTheirWholeActions) {
  // No display to open: the toolkit's open fails at once, its handlers set and given back.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const int number : {SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(number);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(number, nullptr, &before), 0);
    struct sigaction program {};
    program.sa_sigaction = &program_fault_handler;
    program.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&program.sa_mask);
    sigaddset(&program.sa_mask, SIGUSR1);
    ASSERT_EQ(::sigaction(number, &program, nullptr), 0);

    EXPECT_FALSE(korvel::app::gtk_desktop::open_toolkit_display());

    struct sigaction after {};
    ASSERT_EQ(::sigaction(number, nullptr, &after), 0);
    EXPECT_EQ(after.sa_sigaction, &program_fault_handler);
    EXPECT_EQ(after.sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_RESTART),
              SA_SIGINFO | SA_ONSTACK | SA_RESTART);
    EXPECT_TRUE(sigismember(&after.sa_mask, SIGUSR1));
    ::sigaction(number, &before, nullptr);
  }
}

}  // namespace

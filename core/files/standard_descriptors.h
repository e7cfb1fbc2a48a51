#pragma once

// A program started with one of its standard descriptors closed (`prog >&-`, `prog <&-`) would
// hand that number to the first descriptor it opens (a pipe that tells the command to end, a
// socket), and then read its input from, or write its output into, something of its own. Held
// first, each closed one stays what it was to the program: a use of it fails as a use of a closed
// descriptor does, and the failure ends the command in words like any other failed read or write.

#include "core/files/handle.h"
#include "core/result/result.h"

namespace korvel::files {

// Opens /dev/null on each of 0, 1 and 2 that is closed, the other way round from the descriptor's
// use (standard input write-only, output and error read-only), so that reading or writing it
// fails with EBADF as before. Call it first thing in `main`, before anything opens a descriptor.
// Windows never gives a new handle a standard stream's place, but a program started with none
// (no console, nothing given) has a null one: the body sets "NUL", opened the other way round
// from its use, as that stream, so a use fails as before and a child is given that, never a
// handle of the program's own.
Status<> hold_closed_standard_descriptors();

// The handles of this program's standard input, output and error. The program holds them for its
// whole life: they are not owned here, and never closed. On Windows each is a console's handle
// (the readers and writers above ask which: a console is a terminal), a pipe's or a file's.
NativeHandle standard_input();
NativeHandle standard_output();
NativeHandle standard_error();

}  // namespace korvel::files

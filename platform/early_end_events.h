#pragma once

// The requests to end (end_events.h's every_end_request()) held back from the program's first
// instruction that can hold them, until the program's own handling takes them: a signal in the
// first milliseconds of a start, before the libraries are loaded and the handlers set, would end
// the program by the signal itself and leave what it made. Linux holds them in an entry of the
// executable's own start (its pre-initialisation), which runs before any library's initializer;
// only the loader's own work before it (the libraries mapped and relocated) is left to a signal's
// default action. Windows hands its console's events to a handler of the program's alone, which
// is set before any of them is taken: nothing is held there.
//
// Linked into the one program that takes them so (the desktop's), whose main thread keeps them
// held as its signals' handling does; a path that ends before that handling is installed (its
// usage, its version, an option refused) gives them back first.

namespace korvel::platform {

// Lets the held requests through on the calling thread: one that came meanwhile takes its
// default action then.
void give_back_held_end_requests();

}  // namespace korvel::platform

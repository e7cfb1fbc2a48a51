#pragma once

// The toolkit's open of its display (gtk_init_check), with a fault inside it taken as a display
// that could not be opened. The toolkit's open asks the display many things before any window,
// among them the GL driver's version, and the driver reads its answers without checking that
// there was one: a server lost at that moment ended the program with SIGSEGV, before any handler
// of the display's loss could run, and left what the run had made. A fault on the opening thread
// while the open runs returns from it as a failed open instead; the caller then asks the display
// itself, and one that no longer answers ends the start as the display's loss does. A fault on
// any other thread, or outside the open, is the fault it was.

namespace korvel::app::gtk_desktop {

// Whether the toolkit opened its display; false too when the open met a fault.
bool open_toolkit_display();

}  // namespace korvel::app::gtk_desktop

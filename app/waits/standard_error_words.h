#pragma once

// The program's own words on standard error (a refusal of its start, a hand-over's outcome, the
// end's last words), formed as printf forms them and written as they are through the file door's
// standard error, never through the C library's stream: on Windows that stream's text mode would
// end each line with CR LF, where the Linux program writes LF alone.

namespace korvel::app {

[[gnu::format(printf, 1, 2)]] void say_on_standard_error(const char* format, ...);

}  // namespace korvel::app

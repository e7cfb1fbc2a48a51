#pragma once

// Which navigations of a window are the application's own. A window is navigated only by the
// application: to the page it opened the window on, before that page is first shown and again
// once the process that showed a page has ended; by a reload of the page shown; a move within the
// page shown (its fragment alone) is no new page. Everything else a window is asked to go to (a
// link, a drop, a page's own change of address, `about:`, another path or query of the
// application's own origin) is refused.

#include <string_view>

namespace korvel::app {

// `to` without its fragment.
constexpr std::string_view without_fragment(std::string_view to) {
  return to.substr(0, to.find('#'));
}

// Whether going `to` is the application's: `opened_on` is the window's first address, `shown`
// the page shown once one has been (`first_shown`), `reload` whether the navigation is a reload,
// `reopening` whether the page's process ended and the application opens its page again,
// `redirect` whether a server's answer asks for `to` in place of the address asked for. `shown` is
// the address the window last committed: during a navigation the view's own address is already
// its target. A redirect is the application's only to the very page it would load anyway.
constexpr bool application_navigation(std::string_view to, std::string_view opened_on,
                                      std::string_view shown, bool first_shown, bool reload,
                                      bool reopening, bool redirect = false) {
  if (!first_shown || reopening) return to == opened_on;
  if (redirect) return to == shown;
  if (reload) return to == shown;
  return to.find('#') != std::string_view::npos && without_fragment(to) == without_fragment(shown);
}

}  // namespace korvel::app

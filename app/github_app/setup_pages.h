#pragma once

// The pure half of the GitHub App set-up: the names it accepts, the manifest GitHub is sent, the
// pages the local listener serves and how it reads the browser's requests.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::app::github_app {

// 1 to 39 ASCII letters, digits and hyphens, no hyphen first, last or twice in a row.
bool is_github_org_name(std::string_view text);
// 1 to 34 lower-case ASCII letters, digits and hyphens.
bool is_github_app_slug(std::string_view text);
// The number of Unicode scalar values of well-formed UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The manifest as compact JSON text, its keys in byte order.
std::string build_github_app_manifest(std::string_view name, std::string_view redirect_url,
                                      std::string_view product_url);
// The page that posts the manifest to GitHub as soon as it loads.
std::string render_github_app_start_page(std::string_view target_url, std::string_view manifest);
// A page holding one paragraph of text.
std::string render_message_page(std::string_view message);
// The whole answer: status line, the fixed headers in their order, the body.
std::string github_app_response(std::string_view status, std::string_view body);

// The decoded value of the first parameter named `name`; none when no key matches.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

struct RequestOutcome {
  enum class Kind { start, code, bad_request, not_found };
  Kind kind = Kind::not_found;
  std::string text;  // the code, or the bad request's message
};
RequestOutcome classify_github_app_request(std::string_view request,
                                           std::string_view expected_state);

// True when the head holds one "Host" line and it names `own_host` ("127.0.0.1:PORT"): a page of
// another site whose name was pointed at this machine sends its own name there.
bool names_listener_host(std::string_view request, std::string_view own_host);

inline constexpr std::string_view kCreatedMessage =
    "The GitHub App was created. Go back to Korvel to install it.";
inline constexpr std::string_view kNotFoundMessage = "Not found.";
inline constexpr std::string_view kForeignHostMessage =
    "This page is only served at Korvel's own local address.";
inline constexpr std::string_view kOtherAccountMessage =
    "This setup belongs to another account on this computer.";

}  // namespace korvel::app::github_app

/*
 * Builds the text the set-up listener sends to the browser and interprets the request heads it
 * reads, working only on its arguments and keeping no state between calls. The manifest is built
 * first and embedded in the start page, whose form carries it to GitHub. For each request the
 * listener checks the Host header, then classifies the request line, and the outcome picks the
 * page that is wrapped into an HTTP response. Callers pass raw text: quoting for JSON, escaping
 * for HTML and percent-decoding of query values all happen here.
 */
#include "app/github_app/setup_pages.h"

#include "core/html_escape.h"
#include "core/text/utf8.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "identity/client_auth.h"

namespace korvel::app::github_app {
namespace {

// A page is kHead, its title, kBody, then its content. The title goes in unescaped, so it must be
// fixed text without markup.
constexpr std::string_view kHead =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
constexpr std::string_view kBody =
    "</title></head><body style=\"font-family:system-ui,sans-serif;max-width:32rem;margin:4rem "
    "auto;padding:0 1rem\">";
constexpr std::string_view kForeignState =
    "This link does not belong to the setup Korvel started. Start again from Korvel.";
constexpr std::string_view kNoCode = "GitHub did not send a code. Start again from Korvel.";

// Unlike std::isalnum, this does not depend on the locale and is defined for negative char values,
// so bytes of multi-byte UTF-8 are simply refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a query value: "a%2Fb+c" gives "a/b c", since 2 * 16 + 15 = 47 is "/". A "%" without two
// hex digits after it stays as it is, so "%4" and "%zz" come through unchanged. UTF-8 is repaired
// only after the loop, because one character may be spread over several escapes.
std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      bytes.push_back(' ');
    } else if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
               hex_digit(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(value[i]);
    }
  }
  return utf8_lossy(bytes);
}

}  // namespace

bool is_github_org_name(std::string_view text) {
  if (text.empty() || text.size() > 39 || text.front() == '-' || text.back() == '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Refuses doubled hyphens: "a-b" passes, "a--b" does not.
    if (text[i] == '-' && i > 0 && text[i - 1] == '-') return false;
    if (text[i] != '-' && !ascii_alnum(text[i])) return false;
  }
  return true;
}

bool is_github_app_slug(std::string_view text) {
  if (text.empty() || text.size() > 34) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Counts characters rather than bytes: "é" takes two bytes in UTF-8 but counts once.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_utf8_or_replacement(text, pos);
  return count;
}

std::string build_github_app_manifest(std::string_view name, std::string_view redirect_url,
                                      std::string_view product_url) {
  const auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  std::string out =
      "{\"default_events\":[],\"default_permissions\":{\"actions\":\"write\","
      "\"checks\":\"read\",\"contents\":\"write\",\"issues\":\"write\","
      "\"metadata\":\"read\",\"pull_requests\":\"write\",\"statuses\":\"read\","
      "\"workflows\":\"write\"},\"description\":\"Korvel software factory: opens "
      "pull requests and fixes CI for this organization.\",\"hook_attributes\":"
      "{\"active\":false,\"url\":";
  out += quoted(product_url);
  out += "},\"name\":";
  out += quoted(name);
  out += ",\"public\":false,\"redirect_url\":";
  out += quoted(redirect_url);
  out += ",\"url\":";
  out += quoted(product_url);
  out += "}";
  return out;
}

std::string render_github_app_start_page(std::string_view target_url, std::string_view manifest) {
  std::string page(kHead);
  page += "Create GitHub App - Korvel";
  page += kBody;
  page += "<form id=\"f\" method=\"post\" action=\"" + escape_html_text(target_url) + "\">";
  // The manifest is JSON full of double quotes, which would end the attribute if left unescaped.
  // The browser undoes the escaping, so the form posts the original JSON.
  page += "<input type=\"hidden\" name=\"manifest\" value=\"" + escape_html_text(manifest) + "\">";
  page += "<p>Taking you to GitHub to create the app.</p>";
  page += "<button type=\"submit\">Continue to GitHub</button></form>";
  // Submits the form on load; where scripts do not run, the button does the same.
  page += "<script>document.getElementById('f').submit()</script></body></html>";
  return page;
}

std::string render_message_page(std::string_view message) {
  std::string page(kHead);
  page += "Korvel";
  page += kBody;
  page += "<p>" + escape_html_text(message) + "</p></body></html>";
  return page;
}

std::string github_app_response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Counts bytes, not characters, as HTTP requires, so the body must be complete by now.
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// The first parameter with this name wins, and names are compared undecoded. A bare "code" without
// "=" is present but empty, which differs from the nullopt of an absent one.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (key == name) {
      return percent_decode(eq == std::string_view::npos ? std::string_view{}
                                                         : piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

RequestOutcome classify_github_app_request(std::string_view request,
                                           std::string_view expected_state) {
  using Kind = RequestOutcome::Kind;
  const std::size_t lf = request.find('\n');
  // The head may lack a line end, as read_head also returns what arrived before the peer closed
  // its side.
  if (lf == std::string_view::npos) return {Kind::not_found, {}};
  std::string_view line = request.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos || line.substr(0, first_space) != "GET") {
    return {Kind::not_found, {}};
  }
  std::string_view target = line.substr(first_space + 1);
  // Without a second space the whole rest is the target; the HTTP version is not examined.
  target = target.substr(0, target.find(' '));
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  if (path == "/start") return {Kind::start, {}};
  if (path != "/github-app") return {Kind::not_found, {}};
  const std::string state = query_param(query, "state").value_or("");
  // Checked before the code, so a redirect from a different set-up gets this message whether or
  // not it carries a code.
  if (!client_auth::constant_time_text_eq(state, expected_state)) {
    return {Kind::bad_request, std::string(kForeignState)};
  }
  const auto code = query_param(query, "code");
  if (!code || code->empty()) return {Kind::bad_request, std::string(kNoCode)};
  // Runs on the decoded value, so a code holding "%2F" is refused for its "/".
  for (char c : *code) {
    if (!ascii_alnum(c)) return {Kind::bad_request, std::string(kNoCode)};
  }
  return {Kind::code, *code};
}

bool names_listener_host(std::string_view request, std::string_view own_host) {
  std::optional<std::string_view> host;
  std::size_t start = request.find('\n');
  while (start != std::string_view::npos) {
    ++start;
    const std::size_t end = request.find('\n', start);
    std::string_view line =
        request.substr(start, end == std::string_view::npos ? request.npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equal_ignoring_ascii_case(line.substr(0, colon), "host")) {
      if (host) return false;
      host = trim_ascii_space(line.substr(colon + 1));
    }
    // On a last line without a line feed this is npos, which ends the loop after that line has
    // been read.
    start = end;
  }
  return host && *host == own_host;
}

}  // namespace korvel::app::github_app

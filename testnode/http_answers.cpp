/*
 * Turns one parsed HTTP request into one complete answer: a GET of /identify gets JSON built from
 * the config, a GET under /clients/ gets a file or a part of it, and the rest gets 404.
 * answer_http chooses the route and is the only coroutine, since the identify delay is the only
 * wait; files are read with blocking calls and held whole in memory. The file route checks the
 * token first, then the path, the size and the range. A request without the token therefore gets
 * the same 401 whether or not the file exists.
 */
#include "testnode/http_answers.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/asio_helpers.h"
#include "identity/client_auth.h"
#include "protocol/json/value.h"

namespace korvel::testnode {

namespace asio = boost::asio;

namespace {

// The closing slash matters: "/clients" alone does not match, and cutting off this many characters
// leaves exactly the path relative to the folder.
constexpr std::string_view kClientsPrefix = "/clients/";
// Client artifacts are at most this large; a bigger file is not served.
constexpr std::uintmax_t kMaxServedBytes = 512ull * 1024 * 1024;

net::HttpAnswer plain(unsigned status, std::string body) {
  return {status, {{"Content-Type", "text/plain"}}, std::move(body)};
}

// Statuses whose answer carries no body at all (informational, 204 and 304).
bool status_has_no_body(unsigned status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

net::HttpAnswer identify_answer(const HttpConfig& config) {
  // Returning here also skips the padding, so identify_body_bytes has no effect with a status such
  // as 204.
  if (status_has_no_body(config.identify_status)) return {config.identify_status, {}, {}};
  json::Object answer;
  answer.insert("identity", json::Value(config.identity_hex));
  answer.insert("version", json::Value(config.version));
  if (config.name) answer.insert("name", json::Value(*config.name));
  std::string body = json::to_compact(json::Value(std::move(answer)));
  // Padding only grows the body: 90 bytes of JSON with a size of 50 stay 90, and with 200 get 110
  // spaces. Trailing spaces are legal JSON whitespace, so the body still parses.
  if (config.identify_body_bytes && body.size() < *config.identify_body_bytes) {
    body.resize(*config.identify_body_bytes, ' ');
  }
  return {config.identify_status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The file a /clients/ path names: plain names joined by "/", none of them hidden or "..".
std::optional<std::filesystem::path> client_file(const std::filesystem::path& dir,
                                                 std::string_view rest) {
  std::filesystem::path path = dir;
  if (rest.empty()) return std::nullopt;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    // The empty-name test catches "a//b" and a trailing slash, and the leading-dot test catches
    // "." and ".." along with hidden names. Nothing here decodes percent escapes, so a name
    // holding "%" is refused rather than looked up literally.
    if (name.empty() || name.front() == '.' || name.find_first_of("\\%?#") != name.npos) {
      return std::nullopt;
    }
    path /= std::string(name);
    // No slash left means this was the last name: "a/b.bin" returns dir/a/b.bin in the second
    // round.
    if (slash == std::string_view::npos) return path;
    rest.remove_prefix(slash + 1);
  }
}

// Both ends are inclusive, as in the header; no `last` means up to the end of the file.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so comparing `end` rejects "12x";
  // a number too large for 64 bits comes back as an error.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "bytes=FIRST-" or "bytes=FIRST-LAST"; other forms are read as no range at all, as servers do.
std::optional<ByteRange> range_of(std::string_view header) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = number(header.substr(0, dash));
  if (!first) return std::nullopt;
  ByteRange range{*first, std::nullopt};
  // "bytes=5-" ends at the dash and leaves `last` open. A list such as "bytes=0-9,20-29" fails
  // here because "9,20-29" is not a number, and "bytes=-500" has already failed on its empty first
  // number.
  if (dash + 1 < header.size()) {
    range.last = number(header.substr(dash + 1));
    if (!range.last || *range.last < *first) return std::nullopt;
  }
  return range;
}

bool bearer_accepted(const HttpConfig& config, const net::HttpRequest& request) {
  const auto authorization = request.header("authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return false;
  // Compared in constant time, so the time taken does not tell how much of a guessed token was
  // right. The 7 is the length of "Bearer ".
  return client_auth::constant_time_text_eq(authorization->substr(7), config.token);
}

net::HttpAnswer client_file_answer(const HttpConfig& config, const net::HttpRequest& request) {
  if (!bearer_accepted(config, request)) return plain(401, "unauthorized");
  if (!config.clients_dir) return plain(404, "not found");
  std::string_view target = request.target;
  target = target.substr(0, target.find('?'));
  const auto path = client_file(*config.clients_dir, target.substr(kClientsPrefix.size()));
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return plain(404, "not found");
  const std::uintmax_t size = std::filesystem::file_size(*path, ec);
  if (ec || size > kMaxServedBytes) return plain(404, "not found");

  std::optional<ByteRange> range;
  if (const auto header = request.header("range")) range = range_of(*header);
  // From here on the part to send is half-open, `first` up to but not including `end`; without a
  // range it is the whole file.
  std::uint64_t first = 0;
  std::uint64_t end = size;
  if (range) {
    // With an empty file this holds for every range, since even 0 is not below the size.
    if (range->first >= size) {
      net::HttpAnswer refused = plain(416, "range not satisfiable");
      refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      return refused;
    }
    first = range->first;
    // Adding 1 turns the inclusive last byte into an exclusive end, cut to the file: "bytes=0-99"
    // of a 40-byte file gives end 40, a 40-byte body and "bytes 0-39/40".
    if (range->last) end = std::min<std::uint64_t>(*range->last + 1, size);
  }
  std::ifstream in(*path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first));
  std::string body(end - first, '\0');
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  // The body is sized before the read, so a file that has become shorter meanwhile fails the
  // stream and gives 500, not a body padded with zero bytes.
  if (!in) return plain(500, "could not read the file");

  net::HttpAnswer answer{range ? 206u : 200u,
                         {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}},
                         std::move(body)};
  if (range) {
    answer.headers.emplace_back("Content-Range",
                                fmt::format("bytes {}-{}/{}", first, end - 1, size));
  }
  return answer;
}

}  // namespace

asio::awaitable<net::HttpAnswer> answer_http(const HttpConfig& config,
                                             const net::HttpRequest& request) {
  std::string_view path = request.target;
  path = path.substr(0, path.find('?'));
  if (request.method != "GET") co_return plain(404, "not found");
  if (path == "/identify") {
    if (config.identify_delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, config.identify_delay);
      // The outcome of the wait is not looked at: the answer is built even when the timer ends
      // early.
      co_await timer.async_wait(kNoThrow);
    }
    co_return identify_answer(config);
  }
  if (path.starts_with(kClientsPrefix)) co_return client_file_answer(config, request);
  co_return plain(404, "not found");
}

}  // namespace korvel::testnode

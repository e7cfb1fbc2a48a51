/*
 * Asks a freshly started node over plain HTTP for its identity and prints how to pair with it.
 * local_probe_host turns the bind address into one that can be connected to,
 * wait_for_node_identity repeats single attempts on it until an identity comes or the time is up,
 * and print_pairing_notice builds the text and the link from the result. A failed attempt gives an
 * empty optional without a reason, and the notice is then printed without a link. The command's
 * ending stop cuts the socket waits short.
 */
#include "client/install/pairing_notice.h"

#include <fmt/format.h>

#include <ostream>
#include <span>

#include "client/scope/command_ending.h"
#include "core/civil_time.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "identity/client_auth.h"
#include "platform/local_time.h"
#include "platform/loopback_probe.h"
#include "platform/socket_io.h"
#include "protocol/json/value.h"

namespace korvel::install {

namespace {

using Clock = std::chrono::steady_clock;

// These four spellings are the ones local_probe_host maps to loopback. Keep the two in step: a
// wildcard known to only one of them would end up in the link as an address, or be probed as it
// stands.
bool is_wildcard(std::string_view bind) {
  bind = trim_ascii_space(bind);
  return bind.empty() || bind == "0.0.0.0" || bind == "::" || bind == "[::]";
}

// False at `until`, and at once once the command is ending.
bool wait_for(const files::UniqueSocket& socket, platform::SocketEvent event,
              Clock::time_point until) {
  return platform::wait_for_socket(socket, event, until, scope::ending_stop()) ==
         platform::SocketWait::ready;
}

// Upper-case digits fail too, so an identity has one spelling only.
bool is_lower_hex_identity(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// A wildcard is an address to listen on, not one to connect to, so it becomes the loopback of its
// own family. Brackets come off, "[fd00::5]" giving "fd00::5", because read_identify_answer puts
// them around a host that holds a colon.
std::string local_probe_host(std::string_view bind) {
  std::string_view trimmed = trim_ascii_space(bind);
  if (trimmed.empty() || trimmed == "0.0.0.0") return "127.0.0.1";
  if (trimmed == "::" || trimmed == "[::]") return "::1";
  if (bind.size() >= 2 && bind.front() == '[' && bind.back() == ']') {
    return std::string(bind.substr(1, bind.size() - 2));
  }
  return std::string(bind);
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  // Read as unsigned, since std::isalnum is undefined for a negative char. Text is encoded byte by
  // byte: a space gives "%20" and a colon "%3A".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned>(c));
    }
  }
  return out;
}

std::string pairing_link(std::string_view identity, std::string_view name, std::string_view address,
                         std::optional<std::string_view> code) {
  std::string link =
      fmt::format("korvel://pair?v=1&id={}&name={}&addr={}", percent_encode_component(identity),
                  percent_encode_component(name), percent_encode_component(address));
  if (code) link += "&code=" + percent_encode_component(*code);
  return link;
}

std::optional<std::string> identify_answer_identity(std::string_view answer) {
  std::size_t split = answer.find("\r\n\r\n");
  if (split == std::string_view::npos) return std::nullopt;
  std::string_view head = answer.substr(0, split);
  std::string_view first_line = head.substr(0, head.find("\r\n"));
  std::size_t space = first_line.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_ascii_space(first_line.substr(space));
  // "HTTP/1.1 200 OK" leaves "200 OK" in `rest`, and its first word must match whole, so "2000" is
  // refused. A status line without a reason phrase passes as well.
  if (rest.substr(0, rest.find_first_of(" \t")) != "200") return std::nullopt;
  auto body = json::parse_value(trim_ascii_space(answer.substr(split + 4)));
  if (!body || body->kind() != json::Kind::Object) return std::nullopt;
  const json::Value* identity = body->as_object().find("identity");
  if (identity == nullptr || identity->kind() != json::Kind::String) return std::nullopt;
  std::string text(identity->as_string());
  if (!is_lower_hex_identity(text)) return std::nullopt;
  return text;
}

std::optional<std::string> read_identify_answer(const std::string& host, std::uint16_t port,
                                                Clock::time_point deadline) {
  // The node's own address, never looked up: a name server's silence has no deadline here.
  const std::string address = ascii_lower(host) == "localhost" ? "127.0.0.1" : host;
  auto socket = platform::begin_connect(address, port);
  if (!socket) return std::nullopt;
  // Worked out anew for each wait: with 5 s left a step gets 2 s, with 0.5 s left it gets 0.5 s.
  auto step_end = [&deadline] {
    return std::min(deadline, Clock::now() + std::chrono::seconds(2));
  };
  // A socket also turns writable when its connect has failed, so the result is asked for before
  // anything is sent.
  if (!wait_for(*socket, platform::SocketEvent::writable, step_end()) ||
      !platform::connect_result(*socket)) {
    return std::nullopt;
  }
  std::string host_value = address.find(':') != std::string::npos
                               ? fmt::format("[{}]:{}", address, port)
                               : fmt::format("{}:{}", address, port);
  std::string request =
      "GET /identify HTTP/1.1\r\nHost: " + host_value + "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  // One send may take only part of the request. A send of nothing counts as a failure, so the loop
  // cannot spin without progress.
  while (sent < request.size()) {
    if (!wait_for(*socket, platform::SocketEvent::writable, step_end())) return std::nullopt;
    auto wrote = platform::send_some(*socket, std::string_view(request).substr(sent));
    if (!wrote || *wrote == 0) return std::nullopt;
    sent += *wrote;
  }
  std::string answer;
  // The request asks for "Connection: close", so a receive of 0 bytes marks the end of the answer
  // and no length header is read. With 65,000 bytes held, at most 536 more are asked for, which
  // keeps the answer within 65,536.
  while (answer.size() < kMaxIdentifyBytes) {
    if (!wait_for(*socket, platform::SocketEvent::readable, step_end())) return std::nullopt;
    char buffer[4096];
    auto got = platform::receive_some(
        *socket,
        std::span<char>(buffer, std::min(sizeof buffer, kMaxIdentifyBytes - answer.size())));
    if (!got || !*got) return std::nullopt;
    if (**got == 0) break;
    answer.append(buffer, **got);
  }
  return identify_answer_identity(answer);
}

std::optional<std::string> wait_for_node_identity(const std::string& host, std::uint16_t port,
                                                  std::chrono::milliseconds limit) {
  // One attempt is made even when `limit` is zero. With a limit of 10 s, an attempt begun at 9.8 s
  // may run until 11.8 s.
  auto deadline = Clock::now() + limit;
  while (true) {
    // One attempt may run a little past the deadline, as the wait allows.
    if (auto identity = read_identify_answer(
            host, port, std::max(deadline, Clock::now() + std::chrono::seconds(2)))) {
      return identity;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    if (!scope::pause_blocking(std::chrono::milliseconds(500))) return std::nullopt;
    // Looked at again after the pause, since another attempt would bring 2 fresh seconds with it.
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

void print_pairing_notice(const PairingVerifier& verifier,
                          const std::optional<std::string>& identity, std::string_view node_name,
                          std::string_view bind, std::uint16_t port, std::string_view link_host,
                          std::ostream& out) {
  std::string host;
  if (is_wildcard(bind)) {
    host = std::string(link_host);
  } else {
    std::string trimmed(trim_ascii_space(bind));
    // A colon marks an IPv6 address, which needs brackets before a port: "fd00::5" with port 7000
    // becomes "[fd00::5]:7000". front() is reached only once a colon was found, so never on an
    // empty string.
    host = trimmed.find(':') != std::string::npos && trimmed.front() != '[' ? "[" + trimmed + "]"
                                                                            : trimmed;
  }
  std::string address = fmt::format("{}:{}", host, port);
  if (!verifier.display_code) {
    out << "Pairing: custom password set (reusable, no expiry).\n";
    // The empty last argument leaves "&code=" out, so the link never carries the custom password.
    if (identity)
      out << "Pairing link: " << pairing_link(*identity, node_name, address, {}) << "\n";
    out << "Whoever knows the password gets full control of this node and the cluster.\n";
  } else {
    out << "Pairing code: " << *verifier.display_code << "\n";
    if (identity) {
      // `code` must outlive `code_view`, which only refers to its text. When the code cannot be
      // normalized, the link is printed without it.
      auto code = client_auth::normalize_pairing_code(*verifier.display_code);
      std::optional<std::string_view> code_view;
      if (code) code_view = *code;
      out << "Pairing link: " << pairing_link(*identity, node_name, address, code_view) << "\n";
    }
    if (verifier.expires_at) {
      // The expiry is in milliseconds and local_time_at is given seconds. Without a local time the
      // raw number is printed, so the expiry is still told.
      if (const auto local = platform::local_time_at(*verifier.expires_at / 1000)) {
        out << "Expires: " << civil_minutes_text(local->civil) << " (single use)\n";
      } else {
        out << "Expires: unix ms " << *verifier.expires_at << " (single use)\n";
      }
    }
    out << "Whoever uses this code gets full control of this node and the cluster.\n";
  }
  if (!identity) {
    out << "No pairing link: the daemon did not report its identity yet. `korvel pairing generate` "
           "on this node prints a new code with a link.\n";
  }
}

}  // namespace korvel::install

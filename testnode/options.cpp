#include "testnode/options.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "core/files/text_file.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "testnode/config_file.h"

namespace korvel::testnode {

namespace {

enum class Takes { nothing, value };

struct OptionForm {
  std::string_view name;
  Takes takes;
};

constexpr OptionForm kOptions[] = {
    {"--host", Takes::value},
    {"--port", Takes::value},
    {"--token", Takes::value},
    {"--token-file", Takes::value},
    {"--cluster-token", Takes::value},
    {"--session-token", Takes::value},
    {"--tls", Takes::nothing},
    {"--key-file", Takes::value},
    {"--fixture", Takes::value},
    {"--access-file", Takes::value},
    {"--exit-on-stdin-close", Takes::nothing},
    {"--config", Takes::value},
    {"--record", Takes::value},
    {"--record-connections", Takes::value},
    {"--record-auth", Takes::value},
    {"--push-stdin", Takes::nothing},
    {"--no-pong", Takes::nothing},
    {"--tunnel", Takes::nothing},
    {"--relay", Takes::value},
    {"--report-version", Takes::value},
    {"--identify-status", Takes::value},
    {"--identify-delay-ms", Takes::value},
    {"--identify-body-bytes", Takes::value},
    {"--clients-dir", Takes::value},
    {"--pairing-code", Takes::value},
    {"--pairing-password", Takes::value},
    {"--pairing-iterations", Takes::value},
    {"--pairing-fault", Takes::value},
    {"--version", Takes::nothing},
    {"--help", Takes::nothing},
};

const OptionForm* find_option(std::string_view name) {
  for (const auto& form : kOptions) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return make_error(fmt::format("--port: \"{}\" is not a port number (0 to 65535)", text));
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::uint64_t> parse_number(std::string_view name, std::string_view text, std::uint64_t low,
                                   std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < low ||
      value > high) {
    return make_error(
        fmt::format("{}: \"{}\" is not a number from {} to {}", name, text, low, high));
  }
  return value;
}

Status<> apply_number(Options& options, std::string_view name, std::string_view value) {
  constexpr std::uint64_t kDayMs = 24ull * 60 * 60 * 1000;
  constexpr std::uint64_t kMaxBody = 64ull * 1024 * 1024;
  if (name == "--identify-status") {
    KORVEL_ASSIGN_OR_RETURN(auto n, parse_number(name, value, 100, 599));
    options.identify_status = static_cast<unsigned>(n);
  } else if (name == "--identify-delay-ms") {
    KORVEL_ASSIGN_OR_RETURN(auto n, parse_number(name, value, 0, kDayMs));
    options.identify_delay_ms = n;
  } else if (name == "--identify-body-bytes") {
    KORVEL_ASSIGN_OR_RETURN(auto n, parse_number(name, value, 0, kMaxBody));
    options.identify_body_bytes = n;
  } else if (name == "--pairing-iterations") {
    KORVEL_ASSIGN_OR_RETURN(auto n, parse_number(name, value, 1, UINT32_MAX));
    options.pairing_iterations = static_cast<std::uint32_t>(n);
  }
  return Unit{};
}

Result<PairingFault> parse_pairing_fault(std::string_view text) {
  if (text == "wrong-server-proof") return PairingFault::wrong_server_proof;
  if (text == "empty-token") return PairingFault::empty_token;
  return make_error(
      fmt::format("--pairing-fault: \"{}\" is not wrong-server-proof or empty-token", text));
}

Status<> apply(Options& options, std::string_view name, std::string_view value) {
  if (name == "--host") {
    options.host = std::string(value);
  } else if (name == "--port") {
    KORVEL_ASSIGN_OR_RETURN(auto port, parse_port(value));
    options.port = port;
  } else if (name == "--token") {
    options.token = std::string(value);
  } else if (name == "--token-file") {
    options.token_file = std::filesystem::path(value);
  } else if (name == "--cluster-token") {
    options.cluster_token = std::string(value);
  } else if (name == "--session-token") {
    options.session_token = std::string(value);
  } else if (name == "--tls") {
    options.tls = true;
  } else if (name == "--key-file") {
    options.key_file = std::filesystem::path(value);
  } else if (name == "--fixture") {
    options.fixture = std::filesystem::path(value);
  } else if (name == "--access-file") {
    options.access_file = std::filesystem::path(value);
  } else if (name == "--exit-on-stdin-close") {
    options.exit_on_stdin_close = true;
  } else if (name == "--config") {
    options.config = std::filesystem::path(value);
  } else if (name == "--record") {
    options.record = std::filesystem::path(value);
  } else if (name == "--record-connections") {
    options.record_connections = std::filesystem::path(value);
  } else if (name == "--record-auth") {
    options.record_auth = std::filesystem::path(value);
  } else if (name == "--push-stdin") {
    options.push_stdin = true;
  } else if (name == "--no-pong") {
    options.no_pong = true;
  } else if (name == "--tunnel") {
    options.tunnel = true;
  } else if (name == "--relay") {
    options.relay = std::string(value);
  } else if (name == "--report-version") {
    options.report_version = std::string(value);
  } else if (name == "--clients-dir") {
    options.clients_dir = std::filesystem::path(value);
  } else if (name == "--pairing-code") {
    options.pairing_code = std::string(value);
  } else if (name == "--pairing-password") {
    options.pairing_password = std::string(value);
  } else if (name == "--pairing-fault") {
    KORVEL_ASSIGN_OR_RETURN(auto fault, parse_pairing_fault(value));
    options.pairing_fault = fault;
  } else if (name.starts_with("--identify-") || name == "--pairing-iterations") {
    return apply_number(options, name, value);
  } else if (name == "--version") {
    options.version = true;
  } else if (name == "--help") {
    options.help = true;
  }
  return Unit{};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  // Started as a node's terminal holder is (the daemon's program with the word pty-hold first),
  // it serves as it does otherwise: a test's holder of a live session.
  const std::size_t first = !args.empty() && args[0] == "pty-hold" ? 1 : 0;
  for (std::size_t i = first; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      inline_value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const OptionForm* option = find_option(arg);
    if (option == nullptr) return make_error(fmt::format("unknown argument \"{}\"", args[i]));
    std::string_view value;
    if (option->takes == Takes::value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return make_error(fmt::format("{} needs a value", option->name));
      }
    } else if (inline_value) {
      return make_error(fmt::format("{} takes no value", option->name));
    }
    KORVEL_TRY(apply(options, option->name, value));
  }
  if (options.version || options.help) return options;
  if (options.token && options.token_file) {
    return make_error("give the node token once: --token or --token-file");
  }
  if (!options.token && !options.token_file && !options.config) {
    return make_error("a node token is required: --token or --token-file");
  }
  if (options.pairing_code && options.pairing_password) {
    return make_error("give one pairing secret: --pairing-code or --pairing-password");
  }
  if (options.token && options.token->empty()) return make_error("--token must not be empty");
  if (options.key_file && !options.tls && !options.tunnel) {
    return make_error("--key-file needs --tls or --tunnel");
  }
  if (options.relay && !options.tunnel) return make_error("--relay needs --tunnel");
  return options;
}

std::string usage_text() {
  return R"(usage: korvel-testnode [pty-hold] (--token T | --token-file F | --config PATH) [options]

A stand-in Korvel node for tests and demonstrations: WebSocket at /ws, the identity proof, token
authentication, scripted replies and a small live model of sessions.

  --host H               address to listen on (default 127.0.0.1)
  --port N               port to listen on (default 9178; 0 picks a free port)
  --token T              the node token
  --token-file F         read the node token from F
  --cluster-token T      also prove the identity with, and accept, this cluster token
  --session-token T      also accept T in auth, like a session credential
  --tls                  TLS 1.3 with the node's Ed25519 raw public key
  --key-file F           the node key (PEM); generated and written to F when F does not exist
  --fixture F.json       scripted replies by request type (replies, sequence, when, no_reply)
  --access-file PATH     write a local-daemon.toml access file for this node
  --exit-on-stdin-close  stop when standard input reaches its end
  --config PATH          take bind, port, token, display_name and [pairing] from a node
                         config.toml; options given here win
  --record FILE          append every message a client sends after authentication to FILE,
                         one line each, flushed before the node acts on it
  --record-connections FILE  append {"authenticated":N} to FILE when the N-th connection
                         authenticates
  --record-auth FILE     append {"auth":"<token>"} to FILE for every auth request, accepted or
                         refused
  --push-stdin           send each line of standard input (a node message or a directive) to
                         every authenticated connection
  --no-pong              leave WebSocket pings unanswered
  --tunnel               also serve the node over the QUIC tunnel, with the node's key as its
                         endpoint id, on UDP at the listening address and port
  --relay URL            register the tunnel endpoint with the relay at URL (korvel-testrelay)
  --report-version V     the version GET /identify reports (default the node's own)
  --identify-status N    the HTTP status of GET /identify (default 200)
  --identify-delay-ms N  wait N ms before answering GET /identify
  --identify-body-bytes N  pad the GET /identify body with spaces to N bytes
  --clients-dir D        serve GET /clients/<file> from D (bearer token, Range)
  --pairing-code C       pair clients that know this pairing code
  --pairing-password P   pair clients that know this custom pairing password
  --pairing-iterations N PBKDF2 iterations the pairing challenge asks for (default 600000)
  --pairing-fault F      pair, then answer wrongly: wrong-server-proof (the node's proof is not
                         the right one) or empty-token (the token it returns is empty)
  --version              print the version and exit

The first line of output is "listening on HOST:PORT"; a TLS node adds "identity <64 hex>", a
tunnel node "tunnel <endpoint id, 64 hex>" (after the relay confirmed it, with --relay).
)";
}

Result<std::string> read_token_file(const std::filesystem::path& path) {
  auto text = files::read_utf8_file(path);
  if (!text) return with_context("reading " + path.string(), text.error());
  if (!*text) return make_error("reading " + path.string() + ": no such file");
  std::string_view token = **text;
  while (!token.empty() && is_space(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  if (token.empty()) return make_error(path.string() + " holds no token");
  return std::string(token);
}

Result<net::Ed25519KeyPair> load_or_create_key(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto key = net::Ed25519KeyPair::load(path);
    if (!key) return with_context("loading the node key from " + path.string(), key.error());
    return key;
  }
  auto key = net::Ed25519KeyPair::generate();
  if (!key) return with_context("generating a node key", key.error());
  if (auto saved = key->save(path); !saved) {
    return with_context("saving the node key to " + path.string(), saved.error());
  }
  return key;
}

Result<NodeConfig> node_config_from(const Options& options) {
  NodeConfigFile file;
  if (options.config) {
    KORVEL_ASSIGN_OR_RETURN(auto read, read_node_config_file(*options.config));
    file = std::move(read);
  }
  NodeConfig config;
  config.host = options.host.value_or(file.bind.value_or("127.0.0.1"));
  config.port = options.port.value_or(file.port.value_or(product::kDefaultNodePort));
  if (options.token_file) {
    KORVEL_ASSIGN_OR_RETURN(auto token, read_token_file(*options.token_file));
    config.token = std::move(token);
  } else if (options.token) {
    config.token = *options.token;
  } else if (file.token && !file.token->empty()) {
    config.token = *file.token;
  } else {
    return make_error("a node token is required: --token, --token-file or a token in " +
                      options.config->string());
  }
  if (file.display_name) {
    config.node_name = *file.display_name;
    config.http.name = *file.display_name;
  }
  if (options.pairing_code) {
    KORVEL_ASSIGN_OR_RETURN(
        auto secret, pairing_secret_from_code(*options.pairing_code, options.pairing_iterations));
    config.pairing = secret;
  } else if (options.pairing_password) {
    KORVEL_ASSIGN_OR_RETURN(auto secret, pairing_secret_from_password(*options.pairing_password,
                                                                      options.pairing_iterations));
    config.pairing = secret;
  } else {
    config.pairing = file.pairing;
  }
  if (options.record) {
    KORVEL_ASSIGN_OR_RETURN(auto recorder, Recorder::open(*options.record));
    config.recorder = std::move(recorder);
  }
  if (options.record_connections) {
    KORVEL_ASSIGN_OR_RETURN(auto recorder, Recorder::open(*options.record_connections));
    config.connection_recorder = std::move(recorder);
  }
  if (options.record_auth) {
    KORVEL_ASSIGN_OR_RETURN(auto recorder, Recorder::open(*options.record_auth));
    config.auth_recorder = std::move(recorder);
  }
  config.pairing_fault = options.pairing_fault;
  config.answer_pings = !options.no_pong;
  config.http.version = options.report_version.value_or(std::string(kDaemonVersion));
  config.http.identify_status = options.identify_status.value_or(200);
  config.http.identify_delay = std::chrono::milliseconds(options.identify_delay_ms.value_or(0));
  config.http.identify_body_bytes = options.identify_body_bytes;
  config.http.clients_dir = options.clients_dir;
  config.cluster_token = options.cluster_token;
  config.session_token = options.session_token;
  if (options.fixture) {
    KORVEL_ASSIGN_OR_RETURN(auto fixture, Fixture::load(*options.fixture));
    config.fixture = std::move(fixture);
  }
  if (options.tls || options.tunnel) {
    KORVEL_ASSIGN_OR_RETURN(auto key, options.key_file ? load_or_create_key(*options.key_file)
                                                       : net::Ed25519KeyPair::generate());
    if (options.tls) {
      auto tls = net::RpkServerConfig::create(key);
      if (!tls) return with_context("setting up TLS", tls.error());
      config.tls = std::move(*tls);
    }
    if (options.tunnel) {
      config.tunnel_key = std::make_shared<net::Ed25519KeyPair>(std::move(key));
      config.tunnel_relay = options.relay;
    }
  }
  return config;
}

}  // namespace korvel::testnode

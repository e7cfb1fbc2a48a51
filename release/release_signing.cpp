/*
 * Builds the text that a release artifact's signature covers, and signs and verifies such texts
 * with Ed25519. The fields are checked before the text is written, while signing and verifying
 * take any message as it comes. Keys and signatures are read from lowercase hex by one strict
 * parser, which the key list uses too, along with the key ids and the quoting of refused values
 * made here.
 */
#include "release/release_signing.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "core/cryptography/crypto_primitives.h"
#include "core/text/utf8.h"
#include "identity/ed25519_sign.h"

namespace korvel::release {

namespace {

constexpr std::uint64_t kMaxArtifactSize = 536870912;

// Uppercase is refused, so that a value has just one spelling and ids can be compared as plain
// text.
bool lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool ascii_alnum(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool valid_platform(std::string_view p) {
  if (p.empty() || p.size() > 32) return false;
  const auto allowed = [](char c) { return digit(c) || (c >= 'a' && c <= 'z') || c == '-'; };
  return p.front() != '-' && std::all_of(p.begin(), p.end(), allowed);
}

bool valid_filename(std::string_view f) {
  // The first character must be a letter or digit, which rules out "..", hidden names and a
  // leading '-'; the set below has no path separator.
  if (f.empty() || f.size() > 255 || !ascii_alnum(f.front())) return false;
  return std::all_of(f.begin(), f.end(),
                     [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool valid_build_date(std::string_view d) {
  if (d.empty()) return true;
  // In the shape 'd' stands for any digit and every other character for itself. Only the form is
  // compared, not whether the month or hour exists.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (d.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (kShape[i] == 'd' ? !digit(d[i]) : d[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<PublicKey> test_release_public_key() {
#ifdef KORVEL_TEST_BUILD
  return parse_hex<32>("5ae183a475102c5e0df7f093df0c443a4b1fd32d8eef69756488b86c2f6b8894");
#else
  return std::nullopt;
#endif
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x3c gives '3', then 'c'.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_hex(std::string_view text) {
  // This check has to come first: it keeps the indices below in range and leaves nibble only
  // characters it can convert.
  if (!lower_hex(text, 2 * N)) return std::nullopt;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    // The shift binds tighter than the '|': "3c" becomes 3 << 4 | 12, which is 60.
    out[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
  return out;
}
// The template's body is in this source file, so each size used elsewhere must be instantiated
// here or the program does not link.
template std::optional<std::array<std::uint8_t, 32>> parse_hex<32>(std::string_view);
template std::optional<std::array<std::uint8_t, 64>> parse_hex<64>(std::string_view);

std::string release_key_id(const PublicKey& key) {
  const crypto::Digest256 digest = crypto::sha256_of(key);
  // The first 8 bytes of the key's SHA-256, hence 16 hex characters, the length the key list
  // demands of a key_id.
  return hex_lower(digest.data(), 8);
}

Status<> refuse_published_test_key(std::string_view key_id, std::size_t index) {
  if (key_id != kPublishedTestKeyId) return Unit{};
  return make_error(fmt::format(
      "keys[{}] pins the published test key; production keys must never include it", index));
}

bool is_release_version(std::string_view text) {
  int parts = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // At most 9 digits, so each part fits a 32-bit integer. "1.2.3" passes; "1.02.3" fails on its
    // leading zero, and "1.2.3." on the empty part after the last dot.
    if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), digit) ||
        (part.size() > 1 && part.front() == '0')) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) return parts == 3;
    text.remove_prefix(dot + 1);
  }
}

std::string quote_for_message(std::string_view text) {
  // Each piece is one character of the output, so the length limit below counts characters, not
  // bytes. The opening quote is there from the start, so pieces.back() always exists.
  std::vector<std::string> pieces{"\""};
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_utf8_or_replacement(text, pos);
    std::string piece;
    switch (c) {
      case '\\':
        piece = "\\\\";
        break;
      case '"':
        piece = "\\\"";
        break;
      case '\n':
        piece = "\\n";
        break;
      case '\r':
        piece = "\\r";
        break;
      case '\t':
        piece = "\\t";
        break;
      case 0:
        piece = "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          piece = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          piece = std::string(text.substr(start, pos - start));
        }
    }
    // Each escape counts as the characters it is written with.
    for (char ch : piece) {
      // A UTF-8 continuation byte (10xxxxxx) joins the piece before it, so "é" is one piece of two
      // bytes, while an escaped newline counts as two.
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) pieces.emplace_back();
      pieces.back() += ch;
    }
  }
  pieces.emplace_back("\"");
  std::string out;
  // Both quotes count: 78 plain characters make 80 pieces and stay whole. With 79, the opening
  // quote and 76 characters are kept, and the dots take the place of the rest and of the closing
  // quote.
  if (pieces.size() <= 80) {
    for (const auto& p : pieces) out += p;
    return out;
  }
  for (std::size_t i = 0; i < 77; ++i) out += pieces[i];
  return out + "...";
}

Result<std::string> artifact_signing_message(const ArtifactFields& a) {
  const std::string label = fmt::format("{}/{}", a.kind, a.platform);
  // Checked first because the label in the later messages contains the platform unquoted.
  if (!valid_platform(a.platform)) {
    return make_error(
        fmt::format("{}: invalid platform {}", a.kind, quote_for_message(a.platform)));
  }
  if (!is_release_version(a.version)) {
    return make_error(fmt::format("{}: invalid version {} (expected X.Y.Z without leading zeros)",
                                  label, quote_for_message(a.version)));
  }
  if (!valid_filename(a.filename)) {
    return make_error(fmt::format("{}: invalid filename {}", label, quote_for_message(a.filename)));
  }
  if (!lower_hex(a.sha256, 64)) {
    return make_error(fmt::format("{}: sha256 must be 64 lowercase hex characters, got {}", label,
                                  quote_for_message(a.sha256)));
  }
  if (a.size < 1 || a.size > kMaxArtifactSize) {
    return make_error(
        fmt::format("{}: size must be from 1 to {}, got {}", label, kMaxArtifactSize, a.size));
  }
  if (!valid_build_date(a.build_date)) {
    return make_error(fmt::format("{}: build_date must be empty or YYYY-MM-DDTHH:MM:SSZ, got {}",
                                  label, quote_for_message(a.build_date)));
  }
  // Signer and verifier must build this text byte for byte alike: a change to a name, the order or
  // the last newline makes earlier signatures fail. An empty build_date still has its line.
  return fmt::format(
      "{}\nkind={}\nplatform={}\nversion={}\nfilename={}\nsha256={}\nsize={}\nbuild_date={}\n",
      kArtifactDomainLabel, a.kind, a.platform, a.version, a.filename, a.sha256, a.size,
      a.build_date);
}

namespace {

std::span<const std::uint8_t> message_bytes(std::string_view message) {
  // The span borrows the message's memory, so the message must outlive its use.
  return {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()};
}

}  // namespace

std::string sign_release_message(const SecretKey& secret, std::string_view message) {
  const Ed25519Signature signature = ed25519_sign(secret, message_bytes(message));
  return hex_lower(signature.data(), signature.size());
}

bool verify_release_signature(const PublicKey& key, std::string_view message,
                              std::string_view signature_hex) {
  const auto signature = parse_hex<64>(signature_hex);
  // A signature that is not 128 lowercase hex characters gives false, just as a wrong one does;
  // the caller cannot tell them apart.
  if (!signature) return false;
  return ed25519_verify(key, message_bytes(message), *signature);
}

}  // namespace korvel::release

#include "core/text/base64.h"
#include "core/text/base64_in_place.h"

#include <array>
#include <cstddef>

namespace korvel {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';
constexpr std::uint8_t kNotInAlphabet = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_decode_table(const char (&alphabet)[65]) {
  DecodeTable table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr DecodeTable kStandardTable = make_decode_table(kStandardAlphabet);
constexpr DecodeTable kUrlTable = make_decode_table(kUrlAlphabet);

enum class Padding { kRequired, kForbidden };

// Three bytes as their four symbols.
void encode_group(const std::uint8_t* in, char* p, const char* alphabet) {
  const std::uint32_t v =
      static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
  p[0] = alphabet[v >> 18];
  p[1] = alphabet[v >> 12 & 0x3F];
  p[2] = alphabet[v >> 6 & 0x3F];
  p[3] = alphabet[v & 0x3F];
}

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, Padding padding) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t tail = bytes.size() % 3;
  std::size_t length = whole * 4;
  if (tail != 0) length += padding == Padding::kRequired ? 4 : tail + 1;

  std::string out(length, kPad);
  char* p = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t i = 0; i < whole; ++i, in += 3, p += 4) encode_group(in, p, alphabet);
  if (tail != 0) {
    const std::uint32_t v = static_cast<std::uint32_t>(in[0]) << 16 |
                            (tail == 2 ? static_cast<std::uint32_t>(in[1]) << 8 : 0);
    p[0] = alphabet[v >> 18];
    p[1] = alphabet[v >> 12 & 0x3F];
    if (tail == 2) p[2] = alphabet[v >> 6 & 0x3F];
  }
  return out;
}

Error invalid_symbol(char symbol, std::size_t offset) {
  return Error{"Invalid symbol " + std::to_string(static_cast<unsigned char>(symbol)) +
               ", offset " + std::to_string(offset) + "."};
}

// Decodes into `out`, which has room for decoded_bound(text) bytes and may be the text's own
// first byte: each group is read whole before its bytes are written, and they never run past it.
// The decoded length; `written` tells how many bytes were written, also when it fails (whole
// groups only, so they encode back to the very text they came from).
Result<std::size_t> decode_into(std::string_view text, const DecodeTable& table, Padding padding,
                                std::uint8_t* out, std::size_t& written) {
  written = 0;
  if (text.empty()) return std::size_t{0};
  // A stray character after a whole text (a line break, say) is named as such, not as the
  // padding that it makes appear in the middle.
  if (text.size() % 4 == 1 && text.back() != kPad &&
      table[static_cast<unsigned char>(text.back())] == kNotInAlphabet) {
    return invalid_symbol(text.back(), text.size() - 1);
  }

  // Every group but the last is all data, so it decodes without looking at padding. The last
  // group (1 to 4 characters) is where padding, length and tail-bit faults can show.
  const std::size_t remainder = text.size() % 4;
  const std::size_t last_group = text.size() - (remainder == 0 ? 4 : remainder);
  for (std::size_t i = 0; i < last_group; i += 4) {
    const std::uint32_t a = table[static_cast<unsigned char>(text[i])];
    const std::uint32_t b = table[static_cast<unsigned char>(text[i + 1])];
    const std::uint32_t c = table[static_cast<unsigned char>(text[i + 2])];
    const std::uint32_t d = table[static_cast<unsigned char>(text[i + 3])];
    if (((a | b | c | d) & 0xC0) != 0) {
      // Padding cannot end a group that more data follows, so "=" here is a bad symbol too.
      std::size_t bad = i;
      while (table[static_cast<unsigned char>(text[bad])] != kNotInAlphabet) ++bad;
      return invalid_symbol(text[bad], bad);
    }
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    std::uint8_t* p = out + written;
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
    written += 3;
  }

  std::uint32_t sextets[4] = {};
  std::size_t data = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t i = last_group; i < text.size(); ++i) {
    const char symbol = text[i];
    if (symbol == kPad) {
      // One data symbol holds only 6 bits, so padding may start no earlier than the third.
      if (i - last_group < 2) return invalid_symbol(symbol, i);
      if (pads++ == 0) first_pad = i;
      continue;
    }
    if (pads != 0) return invalid_symbol(kPad, first_pad);
    const std::uint8_t value = table[static_cast<unsigned char>(symbol)];
    if (value == kNotInAlphabet) return invalid_symbol(symbol, i);
    sextets[data++] = value;
    last_symbol = symbol;
  }
  if (data < 2) return Error{"Invalid input length: " + std::to_string(text.size())};
  if (padding == Padding::kRequired ? (data + pads) % 4 != 0 : pads != 0) {
    return Error{"Invalid padding"};
  }

  const std::uint32_t v = sextets[0] << 18 | sextets[1] << 12 | sextets[2] << 6 | sextets[3];
  const std::size_t byte_count = data * 6 / 8;
  // Bits below the last whole byte would be lost on decoding, so a text carrying any is not
  // the encoding of these bytes and is refused rather than silently accepted.
  const std::uint32_t unused = 0xFFFFFFu >> (byte_count * 8);
  if ((v & unused) != 0) {
    return Error{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                 ", offset " + std::to_string(last_group + data - 1) + "."};
  }
  for (std::size_t k = 0; k < byte_count; ++k) {
    out[written + k] = static_cast<std::uint8_t>(v >> (16 - 8 * k));
  }
  written += byte_count;
  return written;
}

// The most bytes a text of this length decodes to.
std::size_t decoded_bound(std::size_t length) {
  return (length + 3) / 4 * 3;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text, const DecodeTable& table,
                                         Padding padding) {
  std::vector<std::uint8_t> out(decoded_bound(text.size()));
  std::size_t written = 0;
  auto length = decode_into(text, table, padding, out.data(), written);
  if (!length) return std::move(length.error());
  out.resize(*length);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandardAlphabet, Padding::kRequired);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStandardTable, Padding::kRequired);
}

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlAlphabet, Padding::kForbidden);
}

Result<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text) {
  return decode(text, kUrlTable, Padding::kForbidden);
}

Result<std::size_t> base64_decode_in_place(std::span<char> text) {
  auto* const bytes = reinterpret_cast<std::uint8_t*>(text.data());
  std::size_t written = 0;
  auto length = decode_into(std::string_view(text.data(), text.size()), kStandardTable,
                            Padding::kRequired, bytes, written);
  if (!length) {
    // The groups before the fault were whole, so encoding them again gives their text back;
    // from the last one down, as each group's text lies at or after its bytes.
    for (std::size_t group = written / 3; group-- > 0;) {
      encode_group(bytes + group * 3, text.data() + group * 4, kStandardAlphabet);
    }
  }
  return length;
}

}  // namespace korvel

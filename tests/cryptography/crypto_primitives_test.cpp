// The cryptographic primitives against published known answers (SHA-256's examples, RFC 4231's
// HMAC cases, PBKDF2-HMAC-SHA-256 answers in the style of RFC 6070 and RFC 7914's, the GCM
// examples for AES-256, RFC 8032's Ed25519 cases), through the door alone, so that every
// system's body answers the same bytes; and what each refuses.

#include "core/cryptography/crypto_primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::crypto {
namespace {

// Reads lower-case digits only: "4f" gives 4 << 4 | 15, which is 0x4f, while a capital would fall
// below 'a' and give a wrong value. Nothing checks the characters. An odd digit at the end is
// dropped, since the loop needs a full pair.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, N> out{};
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void. The test is marked failed and goes on, so the copy below is held to the shorter
  // length and missing bytes stay zero.
  EXPECT_EQ(bytes.size(), N) << hex;
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// High digit first and in lower case, the form the expected values are written in, so results can
// be compared as text and a failure prints readable hex.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

TEST(Sha256, KnownAnswersWholeAndInUnevenPieces) {
  struct Case {
    std::string data;
    std::string_view digest;
  };
  // The lengths are chosen around the 64-byte block. The third message has 56 bytes: with
  // SHA-256's one marker byte and eight length bytes it needs 65, so the padding spills into a
  // second block. The million bytes run through many blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_of(sha256_of(bytes_of(c.data))), c.digest);
    // Pieces that straddle the 64-byte blocks.
    Sha256Hash hash;
    const auto bytes = bytes_of(c.data);
    // The step goes 1, 4, 13, 40, 24, 73 and so on, and stays between 1 and 97, so the loop always
    // advances. The comma matters: at moves by the old step before the new one is worked out. In
    // the long message the fifth piece covers bytes 58 to 81 and so crosses the first block's end.
    // For the empty message update is not called at all, and finish must still give its digest.
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 97 + 1) {
      // The last piece is cut to what is left: the 56-byte message is fed as 1, 4, 13 and 38
      // bytes, not 40.
      hash.update(bytes.subspan(at, std::min(step, bytes.size() - at)));
    }
    EXPECT_EQ(hex_of(hash.finish()), c.digest) << "in pieces, " << c.data.size() << " bytes";
  }
}

TEST(Sha256, FinishStartsAfresh) {
  Sha256Hash hash;
  // Fed first so that any state surviving finish would spoil the digest of "abc" below.
  hash.update(bytes_of("something else first"));
  (void)hash.finish();
  hash.update(bytes_of("abc"));
  EXPECT_EQ(hex_of(hash.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // No update since the last finish, so this must be the digest of the empty message.
  EXPECT_EQ(hex_of(hash.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HmacSha256, Rfc4231Cases) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string_view mac;
  };
  // Takes the characters without the literal's closing zero byte, which would change the MAC.
  const auto text = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<std::uint8_t>(20, 0xaa), std::vector<std::uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      // A key longer than the hash's block is hashed first.
      {std::vector<std::uint8_t>(131, 0xaa),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(hmac_sha256(c.key, c.data)), c.mac);
}

TEST(Pbkdf2HmacSha256, KnownAnswers) {
  struct Case {
    std::string_view secret, salt;
    std::uint32_t iterations;
    std::size_t length;
    std::string_view key;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // Longer than one block of output, and a length that is no multiple of it.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d7"
       "7e"
       "f317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c"
       "9b"
       "3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    // The size of the output span is what asks for the key length. SHA-256 yields 32 bytes a
    // block, so 40 bytes take one whole block and 8 bytes of a second, and 64 take exactly two.
    std::vector<std::uint8_t> out(c.length);
    pbkdf2_hmac_sha256(bytes_of(c.secret), bytes_of(c.salt), c.iterations, out);
    EXPECT_EQ(hex_of(out), c.key) << c.secret << " " << c.iterations;
  }
}

// All fields are hex. The plain and cipher texts of a case have equal length, and the tag is kept
// apart from the cipher text.
struct GcmCase {
  std::string_view key, nonce, associated, plain, cipher, tag;
};

// The GCM examples for a 256-bit key: no data, one zero block, and data with associated data
// whose lengths are no multiple of the block.
const GcmCase kGcmCases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
     "b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "8"
     "38c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, SealsAndOpensTheKnownAnswers) {
  for (const auto& c : kGcmCases) {
    const auto key = fixed_from_hex<32>(c.key);
    const auto nonce = fixed_from_hex<kGcmNonceSize>(c.nonce);
    const auto associated = from_hex(c.associated);
    const auto plain = from_hex(c.plain);
    // GCM does not pad, so the cipher text is exactly as long as the plain text: 0, 16 and 60
    // bytes in the three cases.
    std::vector<std::uint8_t> cipher(plain.size());
    std::array<std::uint8_t, kGcmTagSize> tag{};
    aes256_gcm_seal(key, nonce, associated, plain, cipher, tag);
    EXPECT_EQ(hex_of(cipher), c.cipher);
    EXPECT_EQ(hex_of(tag), c.tag);

    std::vector<std::uint8_t> opened(cipher.size());
    // Opens what seal has just produced, which the checks above have already compared with the
    // known answer.
    EXPECT_TRUE(aes256_gcm_open(key, nonce, associated, cipher, tag, opened));
    EXPECT_EQ(hex_of(opened), c.plain);
  }
}

TEST(Aes256Gcm, OpenRefusesAnyChangeAndLeavesNoPlainText) {
  // The only case with both associated data (20 bytes) and a text longer than one block (60
  // bytes), so there is something to change in every input.
  const auto& c = kGcmCases[2];
  const auto key = fixed_from_hex<32>(c.key);
  const auto nonce = fixed_from_hex<kGcmNonceSize>(c.nonce);
  const auto associated = from_hex(c.associated);
  const auto cipher = from_hex(c.cipher);
  const auto tag = fixed_from_hex<kGcmTagSize>(c.tag);
  // Takes its argument by value and returns the changed copy, so the originals stay intact for the
  // other rows. It serves arrays and vectors alike, and at must lie within them.
  const auto flipped = [](auto bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Change {
    const char* what;
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, kGcmNonceSize> nonce;
    std::vector<std::uint8_t> associated, cipher;
    std::array<std::uint8_t, kGcmTagSize> tag;
  };
  // Each row differs from the valid set in one input, by a single bit or by leaving the associated
  // data out, so a row that opens names the input that is not being authenticated. The positions
  // include first and last bytes, and byte 30 of the cipher text lies in its second block.
  const Change changes[] = {
      {"key", flipped(key, 31), nonce, associated, cipher, tag},
      {"nonce", key, flipped(nonce, 0), associated, cipher, tag},
      {"associated data", key, nonce, flipped(associated, 19), cipher, tag},
      {"associated data left out", key, nonce, {}, cipher, tag},
      {"cipher text", key, nonce, associated, flipped(cipher, 30), tag},
      {"tag", key, nonce, associated, cipher, flipped(tag, 15)},
  };
  for (const auto& change : changes) {
    // Filled with 0x55 so that the zeros expected below must have been written by the failed open.
    // A buffer that started as zeros would pass even if open never touched it.
    std::vector<std::uint8_t> opened(change.cipher.size(), 0x55);
    EXPECT_FALSE(aes256_gcm_open(change.key, change.nonce, change.associated, change.cipher,
                                 change.tag, opened))
        << change.what;
    EXPECT_EQ(opened, std::vector<std::uint8_t>(change.cipher.size(), 0)) << change.what;
  }
}

TEST(EqualInConstantTime, ComparesWholeSpans) {
  const std::vector<std::uint8_t> a = from_hex("00112233445566778899");
  struct Case {
    std::vector<std::uint8_t> other;
    bool equal;
  };
  // The differences sit in the first byte, in the last byte and in the length alone. The shorter
  // span is a prefix of a, and the longer one is a with a zero byte added, so comparing just the
  // common part would wrongly call both equal.
  const Case cases[] = {
      {a, true},
      {from_hex("01112233445566778899"), false},
      {from_hex("00112233445566778898"), false},
      {from_hex("001122334455667788"), false},
      {from_hex("0011223344556677889900"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equal_in_constant_time(a, c.other), c.equal) << hex_of(c.other);
  // Two empty spans are equal; there is no byte to compare.
  EXPECT_TRUE(equal_in_constant_time({}, {}));
}

// Hex again: a 32-byte seed, the 32-byte public key derived from it, the message, and a 64-byte
// signature.
struct Ed25519Case {
  std::string_view seed, key, message, signature;
};

const Ed25519Case kEd25519Cases[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Cases) {
  for (const auto& c : kEd25519Cases) {
    const auto seed = fixed_from_hex<32>(c.seed);
    const auto message = from_hex(c.message);
    EXPECT_EQ(hex_of(ed25519_public_key_of(seed)), c.key);
    // Ed25519 signatures are deterministic, with no random input, so the exact bytes can be
    // compared.
    EXPECT_EQ(hex_of(ed25519_signature_of(seed, message)), c.signature);
    // Checked with the published key and signature rather than the computed ones, so a matching
    // mistake in deriving and signing cannot hide one in checking.
    EXPECT_TRUE(ed25519_signature_holds(fixed_from_hex<32>(c.key), message,
                                        fixed_from_hex<64>(c.signature)));
  }
}

TEST(Ed25519, RefusesAChangedMessageSignatureOrKey) {
  // This case has a two-byte message, so the index 1 changed below exists; the first case's
  // message is empty and the second's has one byte.
  const auto& c = kEd25519Cases[2];
  const auto key = fixed_from_hex<32>(c.key);
  const auto message = from_hex(c.message);
  const auto signature = fixed_from_hex<64>(c.signature);
  auto other_message = message;
  other_message[1] ^= 0x01;
  EXPECT_FALSE(ed25519_signature_holds(key, other_message, signature));
  // A signature is two 32-byte halves, the point R and then the number S. These are the first and
  // last bytes of each half.
  for (std::size_t at : {0u, 31u, 32u, 63u}) {
    auto changed = signature;
    changed[at] ^= 0x01;
    EXPECT_FALSE(ed25519_signature_holds(key, message, changed)) << "byte " << at;
  }
  // Another case's key, and a key that names no point of the curve (y = 2).
  EXPECT_FALSE(
      ed25519_signature_holds(fixed_from_hex<32>(kEd25519Cases[0].key), message, signature));
  std::array<std::uint8_t, 32> no_point{};
  no_point[0] = 2;
  EXPECT_FALSE(ed25519_signature_holds(no_point, message, signature));
  // A point, but with a y beyond the prime (p + 3, which is 3).
  std::array<std::uint8_t, 32> beyond_the_prime{};
  beyond_the_prime.fill(0xff);
  // The prime p is 2^255 - 19, stored low byte first as ed, then ff bytes, then 7f. Adding 3 turns
  // ed into f0 and leaves the rest, and the 7f keeps the sign bit clear.
  beyond_the_prime[0] = 0xf0;
  beyond_the_prime[31] = 0x7f;
  EXPECT_FALSE(ed25519_signature_holds(beyond_the_prime, message, signature));
}

TEST(Ed25519, NamesCurvePoint) {
  struct Case {
    std::array<std::uint8_t, 32> encoded;
    bool point;
  };
  // Builds the encoding of a small y: its value in byte 0 and the sign of x in the top bit of byte
  // 31. For 9 with the sign set that is 09, thirty zero bytes, then 80.
  const auto little_endian = [](std::uint8_t low, bool sign) {
    std::array<std::uint8_t, 32> out{};
    out[0] = low;
    if (sign) out[31] = 0x80;
    return out;
  };
  std::array<std::uint8_t, 32> all_ones{};
  all_ones.fill(0xff);  // y = 2^255 - 1 (the sign bit aside), which is 18 modulo the prime.
  std::array<std::uint8_t, 32> p_plus_two{};
  p_plus_two.fill(0xff);
  p_plus_two[0] = 0xef;
  p_plus_two[31] = 0x7f;  // y = p + 2 is 2.
  // Here a y beyond the prime is not refused for its size but judged by its remainder: all_ones
  // counts as 18, which names a point, and p_plus_two counts as 2, which is refused just as the
  // plain 2 is.
  const Case cases[] = {
      {little_endian(0, false), true},
      {little_endian(1, false), true},
      {little_endian(2, false), false},
      {little_endian(3, false), true},
      {little_endian(7, false), false},
      {little_endian(8, true), false},
      {little_endian(9, true), true},
      {little_endian(11, false), false},
      {all_ones, true},
      {p_plus_two, false},
      {fixed_from_hex<32>(kEd25519Cases[0].key), true},
      {fixed_from_hex<32>(kEd25519Cases[1].key), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ed25519_names_curve_point(c.encoded), c.point) << hex_of(c.encoded);
}

TEST(Ed25519, SignsWhatItChecks) {
  const auto seed = fixed_from_hex<32>(kEd25519Cases[1].seed);
  // Much longer than the known cases, so the hashing inside signing and checking runs over several
  // of SHA-512's 128-byte blocks. There is no published answer here; the test asks only that the
  // two sides agree.
  const std::string message(1000, 'm');
  const auto signature = ed25519_signature_of(seed, bytes_of(message));
  EXPECT_TRUE(ed25519_signature_holds(ed25519_public_key_of(seed), bytes_of(message), signature));
}

}  // namespace
}  // namespace korvel::crypto

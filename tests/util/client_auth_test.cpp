/*
 * Holds the client's side of pairing and authentication to fixed texts and digests: the code and
 * password a user types, the HMAC proof that ties a token to a presented key and a nonce, the
 * comparison of proofs, the error texts, and the bounds on a pairing challenge. Refusals of typed
 * input and of challenges are compared as whole messages, so a change of wording there needs the
 * same change here. Keys and nonces share the type NodeKey, so the compiler does not notice when
 * the two are swapped; a row of the proof table does.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "identity/client_auth.h"
#include "identity/pairing.h"

namespace korvel::client_auth {
namespace {

struct Case {
  std::string input;
  std::string expected;  // the result, or "error: <text>"
};

// Folds success and failure into one string, so a single comparison checks either outcome and a
// mismatch prints the message. f must return a result that tests as a bool, dereferences to a
// string and carries an error with a message.
template <class F>
std::string run(F f, const std::string& input) {
  auto r = f(input);
  return r ? *r : "error: " + r.error().message;
}

TEST(PairingCode, NormalisesWhatUsersType) {
  const std::string bad_char = "error: a pairing code uses only 0-9 and A-Z without U";
  const std::string bad_length =
      "error: a pairing code has 20 characters (XXXXX-XXXXX-XXXXX-XXXXX)";
  const Case cases[] = {
      {"abcde-fghjk-mnpqr-stvwx", "ABCDEFGHJKMNPQRSTVWX"},
      {"ABCDE FGHJK\tMNPQR\u00a0STVWX", "ABCDEFGHJKMNPQRSTVWX"},
      {"oilOIL0000000000000z", "0110110000000000000Z"},
      {"ABCDEFGHJKMNPQRSTVWXY", bad_length},
      {"ABCDEFGHJKMNPQRSTVW", bad_length},
      {"ABCDU", bad_char},
      {"abcde\u2013fghjk-mnpqr-stvwx", bad_char},
      {"ABCDE_FGHJK", bad_char},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(normalize_pairing_code, c.input), c.expected) << c.input;
}

TEST(PairingPassword, TrimsAndCountsCharacters) {
  std::string sixteen_accents;
  // This letter takes two bytes in UTF-8, so the password has 16 characters in 32 bytes.
  for (int i = 0; i < 16; ++i) sixteen_accents += "\u00e9";
  // The limits apply after trimming. The first row keeps 15 letters once its outer spaces are gone
  // and is refused; the second keeps 7 letters, a space and 8 letters, 16 in all, because a space
  // inside counts.
  const Case cases[] = {
      {"  abcdefghijklmno  ", "error: a custom pairing password needs at least 16 characters"},
      {"  abcdefg hijklmno \n", "abcdefg hijklmno"},
      {sixteen_accents, sixteen_accents},
      {std::string(257, 'x'), "error: a custom pairing password has at most 256 characters"},
      {std::string(256, 'x'), std::string(256, 'x')},
      {"   ", "error: a custom pairing password needs at least 16 characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(validate_custom_pairing_password, c.input), c.expected) << c.input;
  }
}

// Gives bytes that rise by one from first, wrapping past 255. From 0 the 32 bytes end at 31 and
// from 32 they end at 63, so the two share no value and a swapped or shifted byte changes the
// proof.
identity::NodeKey counting_from(std::uint8_t first) {
  identity::NodeKey bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

identity::NodeKey filled(std::uint8_t byte) {
  identity::NodeKey bytes{};
  bytes.fill(byte);
  return bytes;
}

// The values a node computes: HMAC-SHA256 keyed by the token's UTF-8 bytes over the 24-byte
// label "korvel-identity-proof-v1", a zero byte, the presented key, then the nonce (worked out
// apart from this code, once, and written down here).
TEST(IdentityProof, KeyedByTokenOverLabelKeyAndNonce) {
  identity::NodeKey first_nonce{};
  first_nonce[0] = 1;
  const struct {
    const char* token;
    identity::NodeKey presented;
    identity::NodeKey nonce;
    const char* proof;
  } known[] = {
      {"token", identity::NodeKey{}, first_nonce,
       "db612888b7fc6da81942669d041e2b1c117932e0e94f73fbfeb4e624b74af64f"},
      {"the-token", counting_from(0), counting_from(32),
       "10203bb604d3eb6b1a93539c8365da48b55817c8347213916428cc3b814d0e30"},
      // The key and the nonce in each other's places: another proof.
      {"the-token", counting_from(32), counting_from(0),
       "6a4309a60e7172b9097c240854889cfd469043c3ff1bbf8d5c9b9397174428ef"},
      {"t\xc3\xb6ken", filled(0xab), filled(0xcd),
       "5d039d48a1ea79704b2596cb08ed9f8b7b80588b0ce8da46ed74b17d36a8c2fc"},
  };
  // The form is fixed along with the value: 32 digest bytes written as 64 lowercase hex
  // characters.
  for (const auto& k : known) {
    EXPECT_EQ(compute_identity_proof(k.token, k.presented, k.nonce), k.proof) << k.token;
  }
  // HMAC-SHA256 keyed "key" over "label", a zero byte, then the parts in order.
  const std::uint8_t k[] = {'k', 'e', 'y'};
  const std::uint8_t x[] = {'x'};
  const std::uint8_t y[] = {'y'};
  // The hashed message here is 8 bytes long: five of label, the zero byte, then x and y with
  // nothing between them.
  EXPECT_EQ(labelled_hmac_hex(k, "label", {x, y}),
            "4763fe015c817c50f9ad3f29b74a80049f05413d34fe53a66c5c485126ee8e8e");
}

// The node's own proof or the cluster's: either must be the one the client's token makes.
TEST(IdentityProof, EitherProofMustBeTheTokensOwn) {
  const identity::NodeKey presented = counting_from(0);
  const identity::NodeKey nonce = counting_from(32);
  // Both proofs cover the same key and nonce, so the token alone makes them differ.
  const std::string right = compute_identity_proof("the-token", presented, nonce);
  const std::string other = compute_identity_proof("another-token", presented, nonce);
  // One matching proof is enough, whichever of the two it is. An absent cluster proof and an empty
  // one are separate rows, and neither makes up for a wrong node proof.
  const struct {
    const char* what;
    std::string node_proof;
    std::optional<std::string> cluster_proof;
    bool accepted;
  } cases[] = {
      {"the node's proof", right, std::nullopt, true},
      {"the cluster's proof", other, right, true},
      {"both another token's", other, other, false},
      {"another token's and no cluster proof", other, std::nullopt, false},
      {"an empty cluster proof", other, std::string(), false},
      {"the cluster's proof with a character after it", other, right + "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity_proof_accepted("the-token", presented, nonce, c.node_proof, c.cluster_proof),
              c.accepted)
        << c.what;
  }
}

TEST(IdentityProof, ConstantTimeComparisonIsExact) {
  const std::string p(64, 'a');
  EXPECT_TRUE(constant_time_text_eq(p, p));
  // Hex digits are not folded: the same text in the other case is a different proof.
  EXPECT_FALSE(constant_time_text_eq(std::string(64, 'A'), p));
  EXPECT_FALSE(constant_time_text_eq(p.substr(1), p));
  EXPECT_FALSE(constant_time_text_eq(" " + p, p));
  EXPECT_FALSE(constant_time_text_eq(p + "0", p));  // the right proof with text after it
  EXPECT_FALSE(constant_time_text_eq(p, p + "0"));
  // Two empty texts are equal as strings but do not count as a match, so an empty proof cannot
  // pass by meeting another empty one.
  EXPECT_FALSE(constant_time_text_eq("", ""));
}

TEST(ClientAuthError, Texts) {
  identity::NodeKey a{};
  identity::NodeKey b{};
  // The short form prints sixteen hex digits in groups of four, starting with this byte: 0xab
  // comes out as ab00-0000-0000-0000.
  b[0] = 0xab;
  EXPECT_EQ(describe(IdentityMismatch{a, b}),
            "node identity changed: expected 0000-0000-0000-0000, the node presented "
            "ab00-0000-0000-0000; the connection was refused before any credential was sent");
  EXPECT_EQ(describe(IdentityUnverified{}),
            "the node could not prove it holds this token for the identity it presented; the "
            "token was not sent");
}

TEST(ClientAuthError, DiagnosticForms) {
  identity::NodeKey zeros{};
  identity::NodeKey other{};
  other[0] = 0xab;
  other[31] = 7;
  // The diagnostic form lists all 32 bytes in decimal. The first 0 is already in place, so the
  // loop adds the other 31.
  std::string zero_list = "[0";
  for (int i = 1; i < 32; ++i) zero_list += ", 0";
  zero_list += "]";
  EXPECT_EQ(diagnostic_text(IdentityMismatch{zeros, zeros}),
            "IdentityMismatch { expected: " + zero_list + ", presented: " + zero_list + " }");
  const std::string shown = diagnostic_text(IdentityMismatch{zeros, other});
  // Only the tail is compared, since the first half has the same form as in the check above. 0xab
  // appears as 171 and the last byte as 7.
  EXPECT_TRUE(
      shown.ends_with("presented: [171, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                      "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7] }"))
      << shown;
  EXPECT_EQ(diagnostic_text(IdentityUnverified{}), "IdentityUnverified");
  EXPECT_EQ(diagnostic_text(PairingServerUnverified{}), "PairingServerUnverified");
}

}  // namespace
}  // namespace korvel::client_auth

namespace korvel::pairing {
namespace {

// A challenge comes from the node: its salt is read only in its one exact shape.
TEST(PairingChallenge, SaltIsThirtyTwoLowercaseHexCharacters) {
  // Each pair repeats one digit, so byte i is i times 0x11: byte 1 is 0x11 and byte 15 is 0xff. A
  // salt read out of order would show at once.
  const std::string good = "00112233445566778899aabbccddeeff";
  auto salt = parse_pairing_salt(good);
  ASSERT_TRUE(salt) << salt.error().message;
  EXPECT_EQ((*salt)[1], 0x11);
  EXPECT_EQ((*salt)[15], 0xff);
  EXPECT_EQ(encode_salt_hex(*salt), good);
  // The lengths 0, 2, 31 and 33 are refused. The last three rows do have 32 characters, so there
  // it is the uppercase letters, the g or the space that causes the refusal.
  const std::string refused[] = {
      "",
      "ab",
      good.substr(1),
      good + "0",
      "00112233445566778899AABBCCDDEEFF",
      "00112233445566778899aabbccddeefg",
      "0011223344556677 8899aabbccddeef",
  };
  for (const std::string& text : refused) {
    auto parsed = parse_pairing_salt(text);
    // An assertion that ends the test, because a salt that was accepted has no error for the next
    // line to read.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, "pairing salt must be 32 lowercase hex characters") << text;
  }
}

TEST(PairingChallenge, IterationsWithinTheirBounds) {
  struct Row {
    std::uint32_t count;
    std::string refusal;  // empty when the count is accepted
  };
  // Both bounds are inclusive: 600000 and 10000000 pass, while 599999 and 10000001 are refused.
  // The last row is the largest 32-bit count.
  const Row rows[] = {
      {599999, "pairing challenge asks for 599999 PBKDF2 iterations, below the required 600000"},
      {600000, ""},
      {10000000, ""},
      {10000001,
       "pairing challenge asks for 10000001 PBKDF2 iterations, above the limit of 10000000"},
      {4294967295u,
       "pairing challenge asks for 4294967295 PBKDF2 iterations, above the limit of 10000000"},
  };
  for (const Row& row : rows) {
    auto checked = check_pairing_iterations(row.count);
    if (row.refusal.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not asked
      // of a successful result.
      EXPECT_TRUE(checked) << row.count << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << row.count;
      EXPECT_EQ(checked.error().message, row.refusal);
    }
  }
}

}  // namespace
}  // namespace korvel::pairing

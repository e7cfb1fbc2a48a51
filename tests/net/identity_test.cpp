#include "identity/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvel::identity {
namespace {

NodeKey counting_key(std::uint8_t first = 0) {
  NodeKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::vector<std::uint8_t> spki_bytes(const NodeKey& key) {
  const auto spki = ed25519_spki_of(key);
  return {spki.begin(), spki.end()};
}

constexpr std::string_view kCountingHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(IdentityText, DecodesOnlyTheExactLowercaseForm) {
  std::string upper(kCountingHex);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {std::string(kCountingHex), true},
      {upper, false},
      {std::string(kCountingHex.substr(1)), false},        // 63 characters
      {std::string(kCountingHex) + "0", false},            // 65 characters
      {" " + std::string(kCountingHex.substr(1)), false},  // 64 with a leading blank
      {std::string(kCountingHex.substr(0, 63)) + "g", false},
      {std::string(kCountingHex.substr(0, 63)) + "\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_identity_hex(c.text);
    const auto parsed = parse_node_identity_hex(c.text);
    ASSERT_EQ(decoded.ok(), c.ok);
    ASSERT_EQ(parsed.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*decoded, counting_key());
      EXPECT_EQ(*parsed, counting_key());
    } else {
      EXPECT_EQ(decoded.error().message, "expected 64 lowercase hex characters");
      EXPECT_EQ(parsed.error().full_text(),
                "identity must be 64 lowercase hex characters: expected 64 lowercase hex "
                "characters");
    }
  }
}

TEST(IdentityText, EncodesAndFingerprints) {
  const NodeKey key = counting_key();
  EXPECT_EQ(encode_identity_hex(key), kCountingHex);
  EXPECT_EQ(identity_fingerprint(key), "0001-0203-0405-0607");

  NodeKey high{};
  high.fill(0xAB);
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(encode_identity_hex(high), expected);
  EXPECT_EQ(decode_identity_hex(encode_identity_hex(high)).value(), high);
}

TEST(IdentityText, FingerprintOrRawLeavesNonIdentitiesAlone) {
  EXPECT_EQ(identity_fingerprint_or_raw(kCountingHex), "0001-0203-0405-0607");
  EXPECT_EQ(identity_fingerprint_or_raw("node-a.example"), "node-a.example");
  std::string upper(kCountingHex);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(identity_fingerprint_or_raw(upper), upper);
}

TEST(Ed25519Spki, AcceptsOnlyTheOneEncoding) {
  const NodeKey key = counting_key(7);
  const auto good = spki_bytes(key);
  ASSERT_EQ(good.size(), 44u);
  EXPECT_EQ(ed25519_key_from_spki(good), key);

  auto x25519 = good;
  x25519[8] = 0x6E;  // the X25519 algorithm identifier 1.3.101.110
  auto extra_byte = good;
  extra_byte.push_back(0);
  const std::vector<std::uint8_t> short_by_one(good.begin(), good.end() - 1);
  auto unused_bits = good;
  unused_bits[11] = 0x01;
  for (const auto& bad : {x25519, extra_byte, short_by_one, unused_bits,
                          std::vector<std::uint8_t>(key.begin(), key.end())}) {
    EXPECT_FALSE(ed25519_key_from_spki(bad).has_value());
  }
}

TEST(ServerChainCheck, FollowsTheStepsInOrder) {
  const NodeKey k = counting_key(1);
  const NodeKey l = counting_key(2);
  auto not_ed25519 = spki_bytes(k);
  not_ed25519[8] = 0x71;  // 1.3.101.113, Ed448's identifier, on a 44-byte body
  const auto full = spki_bytes(k);
  const std::vector<std::uint8_t> short_spki(full.begin(), full.end() - 1);

  struct Case {
    const char* name;
    std::optional<NodeKey> pin;
    std::vector<std::uint8_t> end_entity;
    std::size_t intermediates;
    std::optional<ChainFailure> failure;
    std::optional<NodeKey> recorded;
  };
  const std::vector<Case> cases = {
      {"an intermediate is refused even with the right key", k, spki_bytes(k), 1,
       ChainFailure::unknown_issuer, std::nullopt},
      {"another algorithm is bad encoding", std::nullopt, not_ed25519, 0,
       ChainFailure::bad_encoding, std::nullopt},
      {"a 43-byte body is bad encoding", std::nullopt, short_spki, 0, ChainFailure::bad_encoding,
       std::nullopt},
      {"a pinned dial records the key it refuses", k, spki_bytes(l), 0,
       ChainFailure::application_verification, l},
      {"the pinned key is accepted", k, spki_bytes(k), 0, std::nullopt, k},
      {"any Ed25519 key is accepted and recorded", std::nullopt, spki_bytes(l), 0, std::nullopt, l},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = std::make_shared<PresentedKeyCell>();
    const RpkServerVerifier verifier(ServerKeyPin::from_optional(c.pin), cell);
    const auto status = verifier.check_server_chain(c.end_entity, c.intermediates);
    ASSERT_EQ(status.ok(), !c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(status.error().kind, *c.failure);
    }
    EXPECT_EQ(cell->get(), c.recorded);
  }
}

TEST(ServerChainCheck, ACellThatSawOneKeyRefusesAnother) {
  const NodeKey k = counting_key(1);
  const NodeKey l = counting_key(2);
  auto cell = std::make_shared<PresentedKeyCell>();
  const RpkServerVerifier verifier(ServerKeyPin::any_ed25519(), cell);
  EXPECT_EQ(verifier.debug_text(),
            "RpkServerVerifier { pin: AnyEd25519, presented: PresentedKeyCell(<uninit>) }");

  ASSERT_TRUE(verifier.check_server_chain(spki_bytes(k), 0).ok());
  const auto second = verifier.check_server_chain(spki_bytes(l), 0);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ChainFailure::two_identities);
  EXPECT_EQ(second.error().text, "server presented two different identities");
  EXPECT_TRUE(verifier.check_server_chain(spki_bytes(k), 0).ok());
  EXPECT_EQ(cell->get(), k);
}

TEST(PresentedKeyCell, ExactlyOneOfManyConcurrentSettersWins) {
  auto cell = std::make_shared<PresentedKeyCell>();
  std::atomic<int> stored{0};
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (std::uint8_t i = 0; i < 8; ++i) {
    threads.emplace_back([cell, i, &stored, &same] {
      // Two threads per key, so both "same" and "different" answers occur.
      switch (cell->offer(counting_key(i / 2))) {
        case PresentedKeyCell::Offer::stored:
          ++stored;
          break;
        case PresentedKeyCell::Offer::same:
          ++same;
          break;
        case PresentedKeyCell::Offer::different:
          break;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_LE(same.load(), 1);
  const auto held = cell->get();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(cell->offer(*held), PresentedKeyCell::Offer::same);
}

}  // namespace
}  // namespace korvel::identity

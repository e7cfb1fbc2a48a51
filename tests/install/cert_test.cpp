/*
 * Checks the two text steps around a TLS certificate: writing its paths into a TOML config as
 * top-level keys, and accepting only domain names that can serve as file names.
 */
#include <gtest/gtest.h>

#include "client/install/cert.h"

namespace korvel::install {
namespace {

TEST(TopLevelKeys, ReplaceInsertOrAppend) {
  const std::vector<std::pair<std::string, std::string>> keys{{"tls_cert", "/c.crt"},
                                                              {"tls_key", "/c.key"}};
  // The tls_cert inside [cluster] is another key and stays; the missing keys go before the first
  // table header.
  EXPECT_EQ(
      *set_top_level_toml_keys("port = 1\r\n# note\r\n[cluster]\r\ntls_cert = \"x\"\r\n", keys),
      "port = 1\n# note\ntls_cert = \"/c.crt\"\ntls_key = \"/c.key\"\n[cluster]\ntls_cert = "
      "\"x\"\n");
  // Only the exact key matches, so tls_cert_old is kept.
  EXPECT_EQ(*set_top_level_toml_keys("  tls_cert = \"old\"\ntls_cert_old = 1\nport = 2", keys),
            "tls_cert = \"/c.crt\"\ntls_cert_old = 1\nport = 2\ntls_key = \"/c.key\"");
  EXPECT_EQ(*set_top_level_toml_keys("", keys), "tls_cert = \"/c.crt\"\ntls_key = \"/c.key\"");
  // The byte ff never occurs in valid UTF-8.
  EXPECT_FALSE(set_top_level_toml_keys("", {{"tls_cert", "\xff"}}));
}

TEST(CertificateDomain, OnlyFileNameSafeNames) {
  for (const char* good : {"box.tail1.ts.net", "a-b.c", "x"})
    EXPECT_TRUE(check_certificate_domain(good)) << good;
  for (const char* bad : {"", ".x", "a..b", "a/b", "a\\b", "a b", "a\nb", "..", "."}) {
    EXPECT_FALSE(check_certificate_domain(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvel::install

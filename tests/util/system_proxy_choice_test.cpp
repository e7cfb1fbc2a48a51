/*
 * Checks which proxy a request takes, given the system's server text and bypass list and the
 * request's scheme and host. A helper flattens the nested result into one string, so that tables
 * can compare a proxy address, a direct connection and a refused setting alike. The bypass table
 * puts its rows both to the matcher alone and to the whole choice, which keeps the two in
 * agreement. Loopback hosts are decided ahead of the server text: they go direct even where that
 * text would be refused.
 */
#include "release/http/system_proxy_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::http {
namespace {

constexpr std::string_view kDirect = "direct";
constexpr std::string_view kRefused = "refused";

// The proxy a request takes, "direct" for none, "refused" for a setting that cannot be used.
std::string choice(std::string_view server, std::string_view bypass, std::string_view scheme,
                   std::string_view host) {
  // The result has two layers: the outer one is empty for a refused setting, the inner one for a
  // direct connection. The outer has to be tested first, because value_or below reaches through
  // it.
  auto chosen = system_proxy_for({std::string(server), std::string(bypass)}, scheme, host);
  if (!chosen) return std::string(kRefused);
  return chosen->value_or(std::string(kDirect));
}

TEST(SystemProxyChoice, ServerForms) {
  const struct {
    const char* server;
    const char* scheme;
    std::string_view proxy;
  } cases[] = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {" proxy.corp ", "https", "http://proxy.corp:80"},
      {"http://proxy.corp:3128/", "https", "http://proxy.corp:3128"},
      {"[fd00::1]:3128", "https", "http://[fd00::1]:3128"},
      {"10.0.0.2:3128", "https", "http://10.0.0.2:3128"},
      {"http=web.corp:80;https=tls.corp:8443", "https", "http://tls.corp:8443"},
      {"http=web.corp:80;https=tls.corp:8443", "http", "http://web.corp:80"},
      {"HTTPS=tls.corp:8443", "https", "http://tls.corp:8443"},
      // A list with no entry of the request's scheme leaves it direct.
      {"ftp=files.corp:21;socks=socks.corp:1080", "https", kDirect},
      {"http=web.corp:80", "https", kDirect},
      {"", "https", kDirect},
      // What names no host and port is refused, not guessed at.
      {"proxy.corp:0", "https", kRefused},
      {"proxy.corp:65536", "https", kRefused},
      {"proxy.corp:80x", "https", kRefused},
      {"proxy.corp:", "https", kRefused},
      {"user@proxy.corp:80", "https", kRefused},
      {"proxy corp:80", "https", kRefused},
      {"https://proxy.corp:443", "https", kRefused},
      {"[fd00::1", "https", kRefused},
      {"[::1]x", "https", kRefused},
      {"-proxy:80", "https", kRefused},
      {"http=web.corp:80;https", "https", kRefused},
      {"https=", "https", kRefused},
      {"proxy\r\nHost: x:80", "https", kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choice(c.server, "", c.scheme, "releases.example"), c.proxy) << c.server;
  }
  EXPECT_EQ(choice(std::string(1025, 'a'), "", "https", "releases.example"), kRefused);
  EXPECT_EQ(choice(std::string(254, 'a') + ":80", "", "https", "releases.example"), kRefused);
  // The longest host accepted is 253 characters, not counting the port: this text is 256 long and
  // passes.
  EXPECT_EQ(choice(std::string(253, 'a') + ":80", "", "https", "releases.example"),
            "http://" + std::string(253, 'a') + ":80");
}

TEST(SystemProxyChoice, BypassList) {
  const struct {
    const char* bypass;
    const char* host;
    bool bypassed;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "intranet.corp", false},
      {"<local>", "10.1.2.3", false},
      {"<LOCAL>", "INTRANET", true},
      {"*.corp", "releases.corp", true},
      {"*.corp", "corp", false},
      {"*.corp", "releases.corp.example", false},
      {"10.*", "10.1.2.3", true},
      {"10.*", "110.1.2.3", false},
      {"releases.example", "RELEASES.EXAMPLE", true},
      {"releases.example", "releases.example.", true},
      {"releases.example", "other.releases.example", false},
      {"a.example; *.corp ;<local>", "b.corp", true},
      {"a.example *.corp", "b.corp", true},
      {"https://*.corp", "b.corp", true},
      {"rel*ses.ex*", "releases.example", true},
      {"rel*ses.ex*", "relapses", false},
      {"[fd00::1]", "[fd00::1]", true},
      {"", "releases.example", false},
      {";;", "releases.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypasses_proxy(c.bypass, c.host), c.bypassed) << c.bypass << " " << c.host;
    EXPECT_EQ(choice("proxy.corp:8080", c.bypass, "https", c.host),
              c.bypassed ? kDirect : std::string_view("http://proxy.corp:8080"))
        << c.bypass << " " << c.host;
  }
}

TEST(SystemProxyChoice, LoopbackNeverGoesThroughTheProxy) {
  // The bypass list is empty in these calls, so the direct answer comes from the host alone.
  for (const char* host : {"127.0.0.1", "localhost", "LocalHost", "[::1]", "::1", "127.8.9.10"}) {
    EXPECT_EQ(choice("proxy.corp:8080", "", "https", host), kDirect) << host;
    EXPECT_EQ(choice("proxy.corp:8080", "", "http", host), kDirect) << host;
  }
  // Even a setting that cannot be used leaves this machine's requests alone.
  EXPECT_EQ(choice("proxy.corp:0", "", "http", "127.0.0.1"), kDirect);
  // A remote name that merely begins like a loopback address still takes the proxy.
  EXPECT_EQ(choice("proxy.corp:8080", "", "https", "127.0.0.1.example"), "http://proxy.corp:8080");
}

}  // namespace
}  // namespace korvel::http

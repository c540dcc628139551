/*
 * Checks how HttpProxyEndpoint takes a proxy URL apart and which error it gives for one it
 * refuses. Both tests walk a table and print the proxy string on a failure, to show which row
 * broke.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

namespace fraymark::http {
namespace {

TEST(HttpProxyEndpointTest, HostPortAndCredentials) {
  struct Case {
    const char* proxy;
    const char* host_port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy.lan:3128", "proxy.lan:3128", "", ""},
      {"proxy.lan:3128", "proxy.lan:3128", "", ""},
      {"http://proxy.lan", "proxy.lan:80", "", ""},
      {"HTTP://proxy.lan:8", "proxy.lan:8", "", ""},
      {"http://[::1]:3128", "[::1]:3128", "", ""},
      {"http://u:p@proxy.lan:3128", "proxy.lan:3128", "u", "p"},
      {"http://us%40er:p%3As%25s@h:1", "h:1", "us@er", "p:s%s"},
      {"http://user@h:1", "h:1", "user", ""},
      {"http://user:@h:1", "h:1", "user", ""},
  };
  for (const auto& c : cases) {
    auto p = HttpProxyEndpoint(c.proxy);
    // An ASSERT, since the lines below read the result's value; it also ends the test, so later
    // rows don't run.
    ASSERT_TRUE(p.has_value()) << c.proxy << ": " << p.error().message();
    EXPECT_EQ(p->host_port, c.host_port) << c.proxy;
    // The split at ':' comes before the unescaping: "us%40er:p%3As%25s" gives "us@er" and "p:s%s".
    EXPECT_EQ(p->user, c.user) << c.proxy;
    EXPECT_EQ(p->password, c.password) << c.proxy;
  }
}

TEST(HttpProxyEndpointTest, RefusesWhatAPlainHttpProxyCannotBe) {
  struct Case {
    const char* proxy;
    const char* error;
  } cases[] = {
      {"https://proxy.lan:3128", "unsupported proxy scheme \"https\""},
      {"socks5://proxy.lan:1080", "unsupported proxy scheme \"socks5\""},
      {"http://", "invalid proxy url"},
      {"http://proxy.lan:70000", "invalid proxy url"},
      {"http://pro xy.lan:1", "invalid proxy url"},
  };
  for (const auto& c : cases) {
    auto p = HttpProxyEndpoint(c.proxy);
    ASSERT_FALSE(p.has_value()) << c.proxy;
    // Compares the whole message, so rewording an error in HttpProxyEndpoint means changing this
    // table too.
    EXPECT_EQ(p.error().message(), c.error) << c.proxy;
  }
}

}  // namespace
}  // namespace fraymark::http

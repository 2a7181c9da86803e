// The proxy that the user's Windows Internet Settings name for an https request: a table,
// run on both builds.
#include "platform/https/internet_settings.h"

#include <gtest/gtest.h>

namespace qm::platform::https {
namespace {

// In each row, nullopt for `enable`, `server` or `override_list` means that registry value is
// absent. `proxy` is the expected result, where nullopt means the request goes direct.
struct ProxyCase {
  const char* name;
  std::optional<std::uint32_t> enable;
  std::optional<std::string> server;
  std::optional<std::string> override_list;
  std::string host;
  std::optional<std::string> proxy;
};

const ProxyCase kCases[] = {
    // The switch.
    {"no switch", std::nullopt, "proxy:8080", std::nullopt, "api.example.com", std::nullopt},
    {"switched off", 0, "proxy:8080", std::nullopt, "api.example.com", std::nullopt},
    {"no server", 1, std::nullopt, std::nullopt, "api.example.com", std::nullopt},
    {"empty server", 1, "  ", std::nullopt, "api.example.com", std::nullopt},
    // One proxy for every protocol.
    {"one proxy", 1, "proxy:8080", std::nullopt, "api.example.com", "http://proxy:8080"},
    {"any nonzero switch", 7, " proxy:8080 ", std::nullopt, "api.example.com", "http://proxy:8080"},
    {"one proxy with a scheme", 1, "socks5://s:1080", std::nullopt, "api.example.com", "socks5://s:1080"},
    {"white space inside", 1, "pro xy:8080", std::nullopt, "api.example.com", std::nullopt},
    // A list per protocol.
    {"https entry", 1, "http=h1:80;https=h2:8443", std::nullopt, "api.example.com", "http://h2:8443"},
    {"entry names in any case", 1, "HTTP=h1:80; HTTPS = h2:8443 ;", std::nullopt, "api.example.com",
     "http://h2:8443"},
    {"no https entry", 1, "http=h1:80;ftp=f:21", std::nullopt, "api.example.com", std::nullopt},
    {"socks for every protocol", 1, "http=h1:80;socks=s:1080", std::nullopt, "api.example.com",
     "socks4://s:1080"},
    {"https before socks", 1, "socks=s:1080;https=h2:8443", std::nullopt, "api.example.com",
     "http://h2:8443"},
    {"https entry with a scheme", 1, "https=https://h2:8443", std::nullopt, "api.example.com",
     "https://h2:8443"},
    {"empty https entry", 1, "https=;socks=s:1080", std::nullopt, "api.example.com", std::nullopt},
    // The override list.
    {"<local>, plain name", 1, "proxy:8080", "<local>", "intranet", std::nullopt},
    {"<local>, dotted name", 1, "proxy:8080", "<Local>", "api.example.com", "http://proxy:8080"},
    {"exact name", 1, "proxy:8080", "API.Example.com", "api.example.com", std::nullopt},
    {"wildcard domain", 1, "proxy:8080", "*.example.com", "api.example.com", std::nullopt},
    {"wildcard domain, the domain itself", 1, "proxy:8080", "*.example.com", "example.com",
     "http://proxy:8080"},
    {"address ranges", 1, "proxy:8080", "10.*;192.168.1.*", "192.168.1.20", std::nullopt},
    {"address outside the ranges", 1, "proxy:8080", "10.*;192.168.1.*", "11.0.0.1", "http://proxy:8080"},
    {"empty entries", 1, "proxy:8080", ";; ;other;api.example.com", "api.example.com", std::nullopt},
    {"IPv6 address", 1, "proxy:8080", "[::1]", "[::1]", std::nullopt},
    {"everything", 1, "proxy:8080", "*", "api.example.com", std::nullopt},
    {"no match", 1, "proxy:8080", "example.org;*.example.org", "api.example.com", "http://proxy:8080"},
    {"override for a list", 1, "https=h2:8443", "*.example.com", "api.example.com", std::nullopt},
};

// Each row is checked on its own; `c.name` labels a failed row.
TEST(InternetSettingsProxy, Table) {
  for (const ProxyCase& c : kCases) {
    // The three optionals go in the order enable, server, override.
    const InternetSettings settings{c.enable, c.server, c.override_list};
    EXPECT_EQ(https_proxy_from_internet_settings(settings, c.host), c.proxy) << c.name;
  }
}

}  // namespace
}  // namespace qm::platform::https

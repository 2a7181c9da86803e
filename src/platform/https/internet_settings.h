#pragma once
// The user's Windows Internet Settings as a proxy for the HTTPS client. libcurl reads the
// proxy environment variables itself; on Windows the user's settings in
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings are used besides them, read
// the way Windows programs read them. The mapping is portable so that both builds test it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform::https {

// The three values as stored; none when a value is absent or of another type.
struct InternetSettings {
  std::optional<std::uint32_t> proxy_enable;  // "ProxyEnable": nonzero turns the proxy on
  // "ProxyServer": "host:port" for every protocol, or a list per protocol such as
  // "http=host:port;https=host:port;socks=host:port".
  std::optional<std::string> proxy_server;
  // "ProxyOverride": hosts that bypass the proxy, separated by ";", with "*" as a wildcard;
  // "<local>" stands for every host name without a dot.
  std::optional<std::string> proxy_override;
};

// The proxy, in the form libcurl takes ("http://host:port", "socks4://host:port"), for an https
// request to `host` (as in the URL, an IPv6 address in brackets): the "https" entry of a list,
// else its "socks" entry, or the one proxy for every protocol. None when the proxy is off, when
// the settings name none for https, or when `host` matches the override list.
std::optional<std::string> https_proxy_from_internet_settings(const InternetSettings& settings,
                                                              std::string_view host);

// True when one of the environment variables that libcurl takes a proxy for https from is set
// and not empty ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"): the environment then
// wins over the Internet Settings.
bool environment_names_https_proxy();

// The current user's Internet Settings (Windows); elsewhere nothing is set.
InternetSettings read_internet_settings();

}  // namespace qm::platform::https

/*
 * Turns the user's Internet Settings into a libcurl proxy address for one https request, and tells
 * whether the environment already names one. The server text is split into trimmed pieces. The
 * https or socks entry, or the single shared server, becomes an address with a scheme. The
 * override list is then matched against the host with Windows-style wildcards. Off Windows the
 * settings read as empty, so no proxy results.
 */
#include "platform/https/internet_settings.h"

#include <vector>

#include "common/ascii.h"
#include "platform/files/files.h"

namespace qm::platform::https {
namespace {

// The trimmed, non-empty pieces of `text` between `separator`s.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // Example: "a; ;b;" gives {"a", "b"}: blank pieces are dropped, and the rest of the text is
  // taken as the last piece once no separator is left.
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t end = text.find(separator);
    const std::string_view piece = trim_ascii_blanks(text.substr(0, end));
    if (!piece.empty()) out.push_back(piece);
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// A proxy address as libcurl takes it: one with a scheme of its own as written, else with
// `scheme`. Nothing for an address with white space or control characters in it.
std::optional<std::string> proxy_address(std::string_view address, std::string_view scheme) {
  if (address.empty()) return std::nullopt;
  for (const char c : address) {
    // Bytes up to 0x20 cover the space and every control character below it; 0x7F is DEL.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return std::string(scheme) + "://" + std::string(address);
}

// Windows' wildcard match, without regard to ASCII case: "*" stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view override_list, std::string_view host) {
  for (const std::string_view entry : pieces(override_list, ';')) {
    if (ascii_lowercase(entry) == "<local>") {
      if (host.find('.') == std::string_view::npos) return true;
    } else if (wildcard_match(entry, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> https_proxy_from_internet_settings(const InternetSettings& settings,
                                                              std::string_view host) {
  // An absent ProxyEnable counts as off, and so does a missing ProxyServer.
  if (!settings.proxy_enable || *settings.proxy_enable == 0 || !settings.proxy_server) return std::nullopt;
  const std::string_view server = trim_ascii_blanks(*settings.proxy_server);
  std::optional<std::string> proxy;
  if (server.find('=') == std::string_view::npos) {
    proxy = proxy_address(server, "http");
  } else {
    // One entry per protocol; for https the "https" one, else a SOCKS proxy for every protocol.
    std::optional<std::string_view> https, socks;
    for (const std::string_view entry : pieces(server, ';')) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string protocol = ascii_lowercase(trim_ascii_blanks(entry.substr(0, equals)));
      const std::string_view address = trim_ascii_blanks(entry.substr(equals + 1));
      // When a protocol is listed twice, its first entry is used.
      if (protocol == "https" && !https) https = address;
      if (protocol == "socks" && !socks) socks = address;
    }
    if (https) {
      proxy = proxy_address(*https, "http");
    } else if (socks) {
      // A socks entry without a scheme of its own becomes socks4.
      proxy = proxy_address(*socks, "socks4");
    }
  }
  if (!proxy) return std::nullopt;
  // The override list is only consulted once a proxy has been found.
  if (settings.proxy_override && bypassed(*settings.proxy_override, host)) return std::nullopt;
  return proxy;
}

bool environment_names_https_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const std::optional<std::string> value = files::environment_variable(name);
    // A variable set to the empty string counts as unset.
    if (value && !value->empty()) return true;
  }
  return false;
}

#ifndef _WIN32
InternetSettings read_internet_settings() { return {}; }
#endif

}  // namespace qm::platform::https

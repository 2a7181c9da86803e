#include "context/url.h"

#include <cctype>

namespace qm::context {

std::string Url::to_string() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (!query.empty()) out += "?" + query;
  return out;
}

Result<Url> parse_url(std::string_view text) {
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail("invalid scheme");
    url.scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  std::string_view rest = text.substr(colon + 3);
  if (rest.find('#') != std::string_view::npos) return fail("fragments are not supported");
  const auto path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view tail = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  if (authority.find('@') != std::string_view::npos) return fail("user information is not supported");
  const auto port_sep = authority.rfind(':');
  std::string_view host = authority.substr(0, port_sep);
  if (host.empty()) return fail("empty host");
  for (char c : host) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '.')) return fail("invalid host character");
  }
  url.host = std::string(host);
  if (port_sep != std::string_view::npos) {
    std::string_view port = authority.substr(port_sep + 1);
    if (port.empty() || port.size() > 5) return fail("invalid port number");
    unsigned long value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port number");
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return fail("invalid port number");
    url.port = static_cast<std::uint16_t>(value);
  }
  const auto query_start = tail.find('?');
  std::string_view path = tail.substr(0, query_start);
  url.path = path.empty() ? "/" : std::string(path);
  if (query_start != std::string_view::npos) url.query = std::string(tail.substr(query_start + 1));
  for (char c : url.path + url.query) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return fail("invalid character in path or query");
  }
  return url;
}

}  // namespace qm::context

#include "context/url.h"

#include <cctype>

#include "common/url.h"

namespace qm::context {

std::string Url::to_string() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (!query.empty()) out += "?" + query;
  return out;
}

Result<Url, Diagnostic> parse_url(std::string_view text) {
  // Built-in values are kept as written, so only printable ASCII may stand in them.
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A backslash would end the host for the shared reader; it is no character of ours.
    if (u <= 0x20 || u >= 0x7F || c == '\\') return diagnose("invalid character");
  }
  std::optional<qm::Url> parsed = qm::Url::parse(text);
  if (!parsed || !parsed->written()) return diagnose("not an absolute URL with a host");
  const qm::Url::WrittenParts& written = *parsed->written();
  if (written.user_info) return diagnose("user information is not supported");
  if (written.fragment) return diagnose("fragments are not supported");
  for (char c : written.host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) {
      return diagnose("invalid host character");
    }
  }
  Url url;
  url.scheme = parsed->scheme();
  url.host = written.host;
  if (written.port) {
    // The shared reader has checked the digits and the range of a written port.
    if (written.port->empty()) return diagnose("invalid port number");
    url.port = static_cast<std::uint16_t>(std::stoul(*written.port));
  }
  url.path = written.path.empty() ? "/" : written.path;
  url.query = written.query.value_or(std::string());
  return url;
}

}  // namespace qm::context

#include "common/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "common/ascii.h"

namespace qm {
namespace {

enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return true;
}

std::string encode(std::string_view s, EncodeSet set) {
  return percent_encode(s, [set](unsigned char c) { return in_set(c, set); });
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// A registered name or IPv4 text (no internationalised names), or a bracketed IPv6 text.
std::optional<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') {
    if (raw.size() < 3 || raw.back() != ']') return std::nullopt;
    std::string_view inner = raw.substr(1, raw.size() - 2);
    if (!std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return std::nullopt;
    if (inner.find(':') == std::string_view::npos) return std::nullopt;
    return ascii_lowercase(raw);
  }
  std::string decoded = percent_decode(raw);
  if (decoded.empty()) return std::nullopt;
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  for (char ch : decoded) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || kForbidden.find(ch) != std::string_view::npos) return std::nullopt;
  }
  return ascii_lowercase(decoded);
}

bool is_single_dot(std::string_view seg) { return seg == "." || ascii_lowercase(seg) == "%2e"; }
bool is_double_dot(std::string_view seg) {
  std::string l = ascii_lowercase(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits at "/", resolves "." and ".." segments, and encodes each segment.
std::string normalise_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;  // path begins with "/"
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(seg)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(seg, EncodeSet::kPath));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string text;
  for (const auto& seg : out) text += "/" + seg;
  return text.empty() ? "/" : text;
}

// The text with the surrounding C0 controls and spaces dropped and every tab and line break removed.
std::string without_ignored_characters(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  return text;
}

// The length of the scheme before the first ":": a letter, then letters, digits, "+", "-" and
// "."; none when the text does not begin with one.
std::optional<std::size_t> scheme_length(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  for (char c : s.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return colon;
}

// What follows "scheme:" in a URL with an authority: the authority after "//", up to the first
// "/", "?", "#" or "\", and the rest.
struct AuthorityAndRest {
  std::string_view authority;
  std::string_view rest;
};

std::optional<AuthorityAndRest> split_authority(std::string_view after_scheme) {
  if (after_scheme.substr(0, 2) != "//") return std::nullopt;
  after_scheme.remove_prefix(2);
  const std::size_t end = after_scheme.find_first_of("/?#\\");
  if (end == std::string_view::npos) return AuthorityAndRest{after_scheme, {}};
  return AuthorityAndRest{after_scheme.substr(0, end), after_scheme.substr(end)};
}

// The user information as it stands in the normalised text, "@" included; empty when both the
// user name and the password are.
std::string userinfo_text(std::string_view written) {
  const std::size_t colon = written.find(':');
  const std::string user = encode(written.substr(0, colon), EncodeSet::kUserinfo);
  const std::string password =
      colon == std::string_view::npos ? "" : encode(written.substr(colon + 1), EncodeSet::kUserinfo);
  if (user.empty() && password.empty()) return {};
  return user + (password.empty() ? "" : ":" + password) + "@";
}

// The host of an authority (without user information) and the text after its port's ":".
struct HostAndPort {
  std::string_view host;
  std::optional<std::string_view> port;
};

std::optional<HostAndPort> split_host_and_port(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) return HostAndPort{authority, std::nullopt};
    if (after.front() != ':') return std::nullopt;
    return HostAndPort{authority.substr(0, close + 1), after.substr(1)};
  }
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return HostAndPort{authority, std::nullopt};
  return HostAndPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

// The port as it stands in the normalised text: ":" and the number, empty for none or the
// scheme's default; none when the written port is no number from 0 to 65535.
std::optional<std::string> port_text(std::optional<std::string_view> written, std::string_view scheme) {
  if (!written || written->empty()) return std::string();
  if (written->size() > 5 ||
      !std::all_of(written->begin(), written->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int value = std::stoi(std::string(*written));
  if (value > 65535) return std::nullopt;
  if (value == default_port(scheme)) return std::string();
  return std::string(":").append(std::to_string(value));
}

// What follows the authority: the path up to the first "?" or "#", the query after that "?"
// and the fragment after the first "#".
struct PathQueryFragment {
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

PathQueryFragment split_path_query_fragment(std::string_view rest) {
  PathQueryFragment parts{rest, std::nullopt, std::nullopt};
  if (const std::size_t hash = parts.path.find('#'); hash != std::string_view::npos) {
    parts.fragment = parts.path.substr(hash + 1);
    parts.path = parts.path.substr(0, hash);
  }
  if (const std::size_t question = parts.path.find('?'); question != std::string_view::npos) {
    parts.query = parts.path.substr(question + 1);
    parts.path = parts.path.substr(0, question);
  }
  return parts;
}

// The path, query and fragment as they stand in the normalised text.
std::string path_query_fragment_text(const PathQueryFragment& parts) {
  std::string path(parts.path);
  std::replace(path.begin(), path.end(), '\\', '/');  // special schemes read "\" as "/"
  if (path.empty()) path.push_back('/');
  std::string text = normalise_path(path);
  if (parts.query) text.append("?").append(encode(*parts.query, EncodeSet::kSpecialQuery));
  if (parts.fragment) text.append("#").append(encode(*parts.fragment, EncodeSet::kFragment));
  return text;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string percent_encode(std::string_view text, const std::function<bool(unsigned char)>& must_encode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (must_encode(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view input) {
  const std::string text = without_ignored_characters(input);
  const std::optional<std::size_t> scheme_size = scheme_length(text);
  if (!scheme_size) return std::nullopt;
  Url url;
  url.scheme_ = ascii_lowercase(std::string_view(text).substr(0, *scheme_size));
  const std::string_view after_scheme = std::string_view(text).substr(*scheme_size + 1);

  if (!is_special(url.scheme_) || url.scheme_ == "file") {
    // Other schemes (and "file") are kept as they are, with controls and non-ASCII bytes
    // encoded; the download refuses every scheme but https.
    url.text_ = url.scheme_ + ":" + encode(after_scheme, EncodeSet::kC0);
    return url;
  }

  const std::optional<AuthorityAndRest> split = split_authority(after_scheme);
  if (!split) return std::nullopt;
  std::string_view authority = split->authority;
  WrittenParts written;
  std::string userinfo;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    written.user_info = true;
    userinfo = userinfo_text(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  const std::optional<HostAndPort> host_and_port = split_host_and_port(authority);
  if (!host_and_port) return std::nullopt;
  std::optional<std::string> host = parse_host(host_and_port->host);
  if (!host) return std::nullopt;
  const std::optional<std::string> port = port_text(host_and_port->port, url.scheme_);
  if (!port) return std::nullopt;
  const PathQueryFragment parts = split_path_query_fragment(split->rest);

  url.host_ = std::move(*host);
  url.text_ = url.scheme_ + "://" + userinfo + url.host_ + *port + path_query_fragment_text(parts);
  written.host = std::string(host_and_port->host);
  if (host_and_port->port) written.port = std::string(*host_and_port->port);
  written.path = std::string(parts.path);
  if (parts.query) written.query = std::string(*parts.query);
  written.fragment = parts.fragment.has_value();
  url.written_ = std::move(written);
  return url;
}

}  // namespace qm

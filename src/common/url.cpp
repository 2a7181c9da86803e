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
  // Surrounding C0 controls and spaces are dropped, tabs and newlines removed.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  std::string_view s = text;

  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  for (char c : s.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;

  Url url;
  url.scheme_ = ascii_lowercase(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);

  if (!is_special(url.scheme_) || url.scheme_ == "file") {
    // Other schemes (and "file") are kept as they are, with controls and non-ASCII bytes
    // encoded; the download refuses every scheme but https.
    url.text_ = url.scheme_ + ":" + encode(rest, EncodeSet::kC0);
    return url;
  }

  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::size_t auth_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  WrittenParts written;
  std::string userinfo;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    written.user_info = true;
    std::string_view ui = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::size_t c = ui.find(':');
    std::string user = encode(ui.substr(0, c), EncodeSet::kUserinfo);
    std::string pass = c == std::string_view::npos ? "" : encode(ui.substr(c + 1), EncodeSet::kUserinfo);
    if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
  }

  std::string_view host_text = authority, port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      has_port = true;
    }
  } else if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host_text = authority.substr(0, c);
    port_text = authority.substr(c + 1);
    has_port = true;
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host_ = *host;
  written.host = std::string(host_text);
  if (has_port) written.port = std::string(port_text);

  std::string port;
  if (has_port && !port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int value = std::stoi(std::string(port_text));
    if (value > 65535) return std::nullopt;
    if (value != default_port(url.scheme_)) port = ":" + std::to_string(value);
  }

  std::string_view path = rest, query, fragment;
  bool has_query = false, has_fragment = false;
  if (std::size_t hash = path.find('#'); hash != std::string_view::npos) {
    fragment = path.substr(hash + 1);
    path = path.substr(0, hash);
    has_fragment = true;
  }
  if (std::size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
    has_query = true;
  }
  written.path = std::string(path);
  if (has_query) written.query = std::string(query);
  written.fragment = has_fragment;
  url.written_ = std::move(written);
  std::string path_text(path);
  std::replace(path_text.begin(), path_text.end(), '\\', '/');  // special schemes read "\" as "/"
  if (path_text.empty()) path_text = "/";

  url.text_ = url.scheme_ + "://" + userinfo + url.host_ + port + normalise_path(path_text);
  if (has_query) url.text_ += "?" + encode(query, EncodeSet::kSpecialQuery);
  if (has_fragment) url.text_ += "#" + encode(fragment, EncodeSet::kFragment);
  return url;
}

}  // namespace qm

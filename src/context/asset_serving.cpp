/*
 * Turns one request address into an AssetResponse read from an AssetTable. serve_asset_request
 * normalizes the address with request_path, builds up to four table keys with asset_key, and
 * returns the first key whose stored bytes decode. content_type_for picks the type from the bytes
 * or from the requested path, and compose_csp_header adds a policy header for ".html" hits. The
 * anonymous helpers hold fixed signature and extension tables and keep no state between calls.
 */
#include "context/asset_serving.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/unicode.h"
#include "common/url.h"

namespace qm::context {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Letters are compared through std::tolower, so "<!DOCTYPE HTML" matches the prefix "<!doctype
// html"; the size check keeps the indexing inside s.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? s.npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

std::optional<std::string> sniff_content_type(std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    std::size_t offset;
    const char* type;
  };
  static constexpr std::array<Signature, 12> kSignatures{{
      {"\x89PNG\r\n\x1a\n", 0, "image/png"},
      {"\xFF\xD8\xFF", 0, "image/jpeg"},
      {"GIF87a", 0, "image/gif"},
      {"GIF89a", 0, "image/gif"},
      {"WEBP", 8, "image/webp"},
      {std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon"},
      {"BM", 0, "image/bmp"},
      {"%PDF", 0, "application/pdf"},
      {"wOFF", 0, "font/woff"},
      {"wOF2", 0, "font/woff2"},
      {std::string_view("\x00"
                        "asm",
                        4),
       0, "application/wasm"},
      {"PK\x03\x04", 0, "application/zip"},
  }};
  for (const auto& sig : kSignatures) {
    if (bytes.size() >= sig.offset + sig.magic.size() &&
        bytes.substr(sig.offset, sig.magic.size()) == sig.magic) {
      // The webp entry is checked at offset 8 and counts only when "RIFF" starts the bytes;
      // otherwise the loop goes on to the later signatures.
      if (std::string_view(sig.type) == "image/webp" && bytes.substr(0, 4) != "RIFF") continue;
      return std::string(sig.type);
    }
  }
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // A UTF-8 byte order mark and leading whitespace are skipped first; for all-whitespace text
  // find_first_not_of gives npos, and std::min turns it into an empty view.
  text = text.substr(std::min(text.size(), text.find_first_not_of(" \t\n\r\f")));
  if (starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html"))
    return std::string("text/html");
  return std::nullopt;
}

// Matching is exact and case-sensitive on the text after the last dot of the whole path, and an
// unknown or missing extension gives "text/html": "app.js" yields "text/javascript", while
// "LOGO.PNG" and "about" both yield "text/html".
std::string extension_content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTable{{
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
      {"html", "text/html"},     {"htm", "text/html"},       {"json", "application/json"},
      {"svg", "image/svg+xml"},  {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},    {"gif", "image/gif"},       {"webp", "image/webp"},
      {"ico", "image/x-icon"},   {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},       {"otf", "font/otf"},        {"wasm", "application/wasm"},
      {"txt", "text/plain"},     {"csv", "text/csv"},
  }};
  for (const auto& [e, type] : kTable) {
    if (ext == e) return std::string(type);
  }
  return "text/html";
}

}  // namespace

namespace detail {

std::string percent_decode_lossy(std::string_view text) {
  return unicode::to_valid_utf8(percent_decode(text));
}

std::string request_path(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const auto scheme_end = address.find("://");
  if (scheme_end != std::string_view::npos) {
    const auto path_start = address.find('/', scheme_end + 3);
    address = path_start == std::string_view::npos ? std::string_view{} : address.substr(path_start);
  }
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string decoded = percent_decode_lossy(address);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// Both "/" and "\" split, and the key is rebuilt with "/" only, so "docs\./a//b" becomes
// "/docs/a/b"; looping while start <= size still examines a final empty segment before the break.
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto sep = path.find_first_of("/\\", start);
    const std::string_view segment =
        path.substr(start, sep == std::string_view::npos ? path.npos : sep - start);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return key.empty() ? "/" : key;
}

std::string compose_csp_header(std::string_view policy, const std::vector<CspSource>& sources) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  const auto find = [&](std::string_view name) -> Directive* {
    for (auto& d : directives)
      if (d.name == name) return &d;
    return nullptr;
  };
  for (const auto& piece : split(policy, ';')) {
    const std::string_view trimmed = trim(piece);
    if (trimmed.empty()) continue;
    auto words = split(trimmed, ' ');
    Directive d{words.front(), std::vector<std::string>(words.begin() + 1, words.end())};
    if (Directive* existing = find(d.name)) {
      existing->sources = std::move(d.sources);
    } else {
      directives.push_back(std::move(d));
    }
  }
  // Sources of one kind are appended after "'self'", which is added first when the directive lacks
  // it; a directive missing from the policy is created at the end, and with no sources of a kind
  // nothing changes. Example: policy "default-src 'self'" with one script source 'sha256-A' yields
  // "default-src 'self'; script-src 'self' 'sha256-A'".
  const auto merge = [&](std::string_view name, CspSource::Kind kind) {
    std::vector<std::string> add;
    for (const auto& s : sources)
      if (s.kind == kind) add.push_back(s.text);
    if (add.empty()) return;
    Directive* d = find(name);
    if (!d) {
      directives.push_back(Directive{std::string(name), {}});
      d = &directives.back();
    }
    if (std::find(d->sources.begin(), d->sources.end(), "'self'") == d->sources.end())
      d->sources.push_back("'self'");
    d->sources.insert(d->sources.end(), add.begin(), add.end());
  };
  merge("script-src", CspSource::Kind::kScript);
  merge("style-src", CspSource::Kind::kStyle);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  if (!ends_with(path, ".svg")) {
    if (auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return extension_content_type(path);
}

std::string asset_not_found_text(std::string_view path) { return "asset not found: " + std::string(path); }

}  // namespace detail

AssetResponse serve_asset_request(const AssetTable& table, std::string_view request_address,
                                  const ServeSettings& settings) {
  const std::string path = detail::request_path(request_address);
  // Example: path "docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html",
  // so any unknown path is answered with the root document when it exists.
  const std::array<std::string, 4> attempts{detail::asset_key(path), detail::asset_key(path + ".html"),
                                            detail::asset_key(path + "/index.html"),
                                            detail::asset_key("index.html")};
  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", settings.origin);
  for (const auto& key : attempts) {
    // The misses are diagnostics only; no log receiver is installed, so they are not written.
    if (auto bytes = table.find_asset(key)) {
      response.status = 200;
      // The type comes from the requested path, not the key found: a request for "app.js" answered
      // by "/index.html" is "text/html" when the bytes sniff as HTML and "text/javascript"
      // otherwise.
      response.content_type = detail::content_type_for(path, *bytes);
      // Sources are looked up by the found key, so a fallback answer carries the root document's
      // sources.
      if (ends_with(key, ".html") && settings.csp) {
        response.headers.emplace_back("Content-Security-Policy",
                                      detail::compose_csp_header(*settings.csp, table.csp_sources_for(key)));
      }
      response.body = std::move(*bytes);
      response.found_key = key;
      return response;
    }
  }
  response.status = 500;
  response.content_type = "text/plain";
  response.body = detail::asset_not_found_text(path);
  return response;
}

}  // namespace qm::context

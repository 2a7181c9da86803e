#include <cstdio>
#include <string>
#include <string_view>

#include "config_sync/toml/toml_strings.h"

#include "config_sync/toml/toml_scan.h"

namespace qm::config_sync::detail {
namespace {

// A byte below 0x20 other than tab and line feed, or 0x7F.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

struct Traits {
  bool backslash = false;
  bool double_quote = false;
  bool single_quote = false;
  bool line_feed = false;
  bool control = false;
  bool three_double = false;
  bool three_single = false;
};

Traits traits_of(std::string_view text) {
  Traits t;
  int doubles = 0;
  int singles = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    doubles = c == '"' ? doubles + 1 : 0;
    singles = c == '\'' ? singles + 1 : 0;
    t.three_double = t.three_double || doubles >= 3;
    t.three_single = t.three_single || singles >= 3;
    t.backslash = t.backslash || c == '\\';
    t.double_quote = t.double_quote || c == '"';
    t.single_quote = t.single_quote || c == '\'';
    t.line_feed = t.line_feed || c == '\n';
    t.control = t.control || is_control(c);
  }
  return t;
}

// Multi-line forms open with a line feed when the text spans lines; a line feed directly after
// the opening quotes is not part of the text, so a text that begins with one keeps it.
std::string multiline(std::string_view quotes, std::string_view body, bool spans_lines) {
  std::string out(quotes);
  if (spans_lines) out += '\n';
  out += body;
  out += quotes;
  return out;
}

std::string escaped(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += keep_line_feeds ? "\n" : "\\n";
        break;
      default:
        if (is_control(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace

std::string render_string(std::string_view text) {
  const Traits t = traits_of(text);
  if (!t.backslash && !t.double_quote && !t.line_feed && !t.control) return "\"" + std::string(text) + "\"";
  if (!t.single_quote && !t.line_feed && !t.control) return "'" + std::string(text) + "'";
  if (!t.backslash && !t.control && !t.three_double) return multiline("\"\"\"", text, t.line_feed);
  if (!t.control && !t.three_single) return multiline("'''", text, t.line_feed);
  if (t.line_feed) return multiline("\"\"\"", escaped(text, true), true);
  return "\"" + escaped(text, false) + "\"";
}

std::string render_key(std::string_view key) {
  bool bare = !key.empty();
  for (const char c : key) bare = bare && is_bare_key_char(c);
  if (bare) return std::string(key);
  // A key cannot span lines: quote it, escaping what a quoted form cannot hold.
  const Traits t = traits_of(key);
  if (!t.backslash && !t.double_quote && !t.line_feed && !t.control) return "\"" + std::string(key) + "\"";
  if (!t.single_quote && !t.line_feed && !t.control) return "'" + std::string(key) + "'";
  return "\"" + escaped(key, false) + "\"";
}

}  // namespace qm::config_sync::detail

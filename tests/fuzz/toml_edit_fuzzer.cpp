// libFuzzer entry for the Codex config.toml edit: any input must give the right error text or a
// document that reads as required (the shared check), and every line outside the keys the edit
// changes comes back unchanged and in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "config_sync/codex/edit_oracle.h"
#include "fuzz/fuzz_check.h"

namespace {

using qm::fuzz::require;
namespace cs = qm::config_sync;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // line ends may be normalised
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool comment_or_blank(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

// Marks the 1-based lines a node and everything inside it span.
void mark(const toml::node& node, std::vector<bool>& changed) {
  const auto& region = node.source();
  for (auto line = region.begin.line; line <= region.end.line && line <= changed.size(); ++line) {
    if (line > 0) changed[line - 1] = true;
  }
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) mark(value, changed);
  } else if (const auto* array = node.as_array()) {
    for (const auto& value : *array) mark(value, changed);
  }
}

// The lines the edit may change: those of the keys it sets or removes, any line naming a model
// key, and the comments and blank lines right above such a line (they belong to it).
std::vector<bool> changeable_lines(const toml::table& doc, const std::vector<std::string_view>& lines) {
  std::vector<bool> changed(lines.size(), false);
  for (const char* key : {"model_provider", "model_catalog_json", "model"}) {
    if (const auto* node = doc.get(key)) mark(*node, changed);
  }
  if (const auto* providers = doc.get("model_providers"); providers && providers->is_table()) {
    if (const auto* custom = providers->as_table()->get("custom")) mark(*custom, changed);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("model") != std::string_view::npos) changed[i] = true;
  }
  for (std::size_t i = lines.size(); i-- > 1;) {
    if (changed[i] && comment_or_blank(lines[i - 1])) changed[i - 1] = true;
  }
  return changed;
}

// `edited`: the text the oracle's first run of both edits gave for `input`.
void check_lines_kept(std::string_view input, std::string_view edited) {
  const std::optional<toml::table> doc = cs::testing::parse_toml(input);
  if (!doc) return;

  // The edit drops a byte-order mark on purpose.
  std::string_view body = input;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const auto before = split_lines(body);
  const auto after = split_lines(edited);
  const auto changed = changeable_lines(*doc, before);
  std::size_t at = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (changed[i]) continue;
    while (at < after.size() && after[at] != before[i]) ++at;
    if (at == after.size()) {
      std::fprintf(stderr, "line %zu lost or changed: %.*s\n", i + 1, static_cast<int>(before[i].size()),
                   before[i].data());
      qm::fuzz::fail("a line outside the changed keys did not come back");
    }
    ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string edited;
  const std::string problem = cs::testing::check_edit(input, &edited);
  if (!problem.empty()) qm::fuzz::fail(problem);
  if (!edited.empty()) check_lines_kept(input, edited);
  return 0;
}

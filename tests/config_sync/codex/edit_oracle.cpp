/*
 * Checks the configuration edit against toml++ as an independent oracle. check_edit runs check_run
 * three times, each run on the previous run's output. check_run first confirms that the combined
 * edit matches the two single edits done in turn. It then predicts either the refusal or the exact
 * parsed values that the provider edit, and then the catalog edit, must produce, and compares them
 * through same. parse_toml keeps deeply nested text away from the parser, and show renders texts
 * for failure messages; every check returns an empty string on success and a description of the
 * first mismatch otherwise.
 */
#include "edit_oracle.h"

#include <cmath>
#include <optional>

#include <toml++/toml.h>

#include "config_sync/codex/codex_config.h"
#include "config_sync/codex/codex_config_detail.h"
#include "config_sync/toml/toml_scan.h"
#include "policy/policy_validation.h"
#include "test_support.h"

namespace qm::config_sync::testing {
namespace {

using detail::apply_codex_provider;
using detail::apply_model_catalog;
using detail::catalog_file_path_text;

// Home directory handed to the edits; the expected catalog path is derived from it by
// catalog_file_path_text.
constexpr std::string_view kHome = "/home/me/.codex";

// Values compared as TOML sees them: NaN equals NaN, inline or not does not matter.
bool same(const toml::node& a, const toml::node& b) {
  // Types are compared first, so each later cast of b to the kind of a is non-null.
  if (a.type() != b.type()) return false;
  if (const auto* ta = a.as_table()) {
    const auto* tb = b.as_table();
    // Equal sizes plus every key of a found equal in b means the key sets match; key order is not
    // compared.
    if (ta->size() != tb->size()) return false;
    for (const auto& [k, v] : *ta) {
      const auto* other = tb->get(k.str());
      if (other == nullptr || !same(v, *other)) return false;
    }
    return true;
  }
  if (const auto* aa = a.as_array()) {
    const auto* ab = b.as_array();
    if (aa->size() != ab->size()) return false;
    for (std::size_t i = 0; i < aa->size(); ++i) {
      if (!same(*aa->get(i), *ab->get(i))) return false;
    }
    return true;
  }
  // NaN never equals itself under ==, so two NaNs are made equal explicitly; infinities compare by
  // ==.
  if (const auto* fa = a.as_floating_point()) {
    const double x = fa->get();
    const double y = b.as_floating_point()->get();
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  if (a.is_string()) return a.as_string()->get() == b.as_string()->get();
  if (a.is_integer()) return a.as_integer()->get() == b.as_integer()->get();
  if (a.is_boolean()) return a.as_boolean()->get() == b.as_boolean()->get();
  if (a.is_date()) return a.as_date()->get() == b.as_date()->get();
  if (a.is_time()) return a.as_time()->get() == b.as_time()->get();
  if (a.is_date_time()) return a.as_date_time()->get() == b.as_date_time()->get();
  // Reached only by a node type that none of the branches above handles.
  return false;
}

// True when model_catalog_json is a string whose part after the last slash equals
// kModelCatalogFileName, once backslashes are turned into slashes, so Windows and POSIX paths to
// that file both count. A missing key or a non-string value gives false.
bool names_our_catalog(const toml::table& t) {
  const auto* v = t.get("model_catalog_json");
  if (v == nullptr || !v->is_string()) return false;
  std::string s = v->as_string()->get();
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  const auto slash = s.rfind('/');
  return (slash == std::string::npos ? s : s.substr(slash + 1)) == kModelCatalogFileName;
}

// The values the provider edit must leave under model_providers.custom. Because same compares
// sizes, these five keys must be all the table holds, whatever layout the edit writes.
toml::table provider_table() {
  return toml::table{{"name", "Quillmote"},
                     {"base_url", policy::builtin_service_base_url()},
                     {"wire_api", "responses"},
                     {"experimental_bearer_token", std::string(kKey)},
                     {"supports_websockets", false}};
}

// Makes a text readable in a failure message: at most 400 bytes, carriage returns as \r, other
// bytes below 0x20 except newline as \x and two hex digits (a NUL becomes \x00, a tab \x09). Bytes
// from 0x80 up pass through unchanged.
std::string show(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 400)) {
    if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
      out += "\\x";
      out += "0123456789abcdef"[(c >> 4) & 0xF];
      out += "0123456789abcdef"[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Both edits in one call give what the two calls give, with a policy and without.
std::string check_both_edits_at_once(std::string_view input) {
  const std::filesystem::path home(std::string{kHome});
  // Runs once with a valid policy and once with none, comparing the two paths in both cases.
  for (const auto& policy : {std::optional(valid_policy()), std::optional<policy::Policy>()}) {
    const auto at_once = apply_codex_edits(input, kKey, home, policy);
    auto provider = apply_codex_provider(input, kKey);
    // A refused provider edit has its error moved into the same Result type, so both paths compare
    // errors the same way.
    Result<CatalogEdit> in_turn = provider ? apply_model_catalog(*provider, home, policy)
                                           : Result<CatalogEdit>(std::move(provider).take_error());
    // Success must agree first; only then are the errors, or the text and policy of successful
    // results, compared.
    if (at_once.ok() != in_turn.ok()) return "one call and two calls disagree:\n" + show(input);
    if (!at_once.ok()) {
      if (at_once.error() != in_turn.error()) return "one call gave another error:\n" + show(input);
      continue;
    }
    if (at_once->text != in_turn->text || at_once->policy != in_turn->policy) {
      return "one call gave another text:\n" + show(input) + "\n---\n" + show(at_once->text);
    }
  }
  return {};
}

// One full run as the transaction makes it, each edit checked on its own.
std::string check_run(std::string_view input, std::string* final_text, bool* applies) {
  if (auto problem = check_both_edits_at_once(input); !problem.empty()) return problem;
  const auto provider = apply_codex_provider(input, kKey);
  // The oracle parser decides validity, so anything it refuses, including text past its nesting
  // limit, must be refused with the syntax error text.
  const auto before = parse_toml(input);
  if (!before) {
    if (provider.ok()) return "accepted a text the parser refuses:\n" + show(input);
    if (provider.error() != kCodexConfigSyntaxText)
      return "wrong text for a bad document: " + provider.error();
    return {};
  }
  // Checked before the providers rule, so a text with both a root profile key and a bad
  // model_providers expects the profile error.
  if (before->contains("profile")) {
    if (provider.ok() || provider.error() != kCodexProfileActiveText)
      return "profile not refused:\n" + show(input);
    return {};
  }
  toml::table expected = *before;
  // model_providers as anything but a standard table, whether scalar, array or inline table, must
  // be refused with the format error.
  if (const auto* providers = before->get("model_providers");
      providers != nullptr && (!providers->is_table() || providers->as_table()->is_inline())) {
    if (provider.ok() || provider.error() != kCodexProvidersFormatText) {
      return "providers not refused:\n" + show(input);
    }
    return {};
  }
  // Past the three refusals the document must be accepted.
  if (!provider.ok()) return "refused a good document (" + provider.error() + "):\n" + show(input);
  // Builds the expected values: a catalog entry naming this file is dropped and model_provider is
  // set to custom. model_providers.custom is then replaced whole, so keys of an old custom table,
  // its subtables included, must be gone, while every other key stays as it was.
  if (names_our_catalog(expected)) expected.erase("model_catalog_json");
  expected.insert_or_assign("model_provider", "custom");
  // With no model_providers at all, an empty one is created first so that custom can be placed in
  // it.
  if (!expected.contains("model_providers")) expected.insert("model_providers", toml::table{});
  expected.get("model_providers")->as_table()->insert_or_assign("custom", provider_table());
  const auto after = parse_toml(*provider);
  if (!after) return "edited text does not parse:\n" + show(input) + "\n---\n" + show(*provider);
  if (!same(*after, expected)) return "edited values differ:\n" + show(input) + "\n---\n" + show(*provider);

  const auto policy = std::optional(valid_policy());
  // The catalog edit runs on the provider edit's output, with a valid policy.
  const auto catalog = apply_model_catalog(*provider, std::filesystem::path(std::string(kHome)), policy);
  if (!catalog.ok()) return "catalog edit failed: " + catalog.error() + "\n" + show(*provider);
  // After the provider edit, any remaining model_catalog_json names some other file and must block
  // the catalog edit. An applied edit is one that returns a policy.
  const bool should_apply = !after->contains("model_catalog_json");
  if (catalog->policy.has_value() != should_apply) return "catalog decision wrong:\n" + show(*provider);
  toml::table expected_final = *after;
  // Applying sets the path under kHome and adds model only when absent, so an existing model value
  // must be kept.
  if (should_apply) {
    expected_final.insert_or_assign("model_catalog_json", catalog_file_path_text(std::string(kHome)));
    if (!expected_final.contains("model")) expected_final.insert("model", std::string(kDefaultModel));
  }
  const auto final_values = parse_toml(catalog->text);
  if (!final_values || !same(*final_values, expected_final)) {
    return "catalog edit values differ:\n" + show(*provider) + "\n---\n" + show(catalog->text);
  }
  *final_text = catalog->text;
  *applies = should_apply;
  return {};
}

}  // namespace

std::optional<toml::table> parse_toml(std::string_view text) {
  // The full parser recurses; texts nested deeper than the editor takes are not handed to it.
  if (config_sync::detail::nesting_estimate(text) > 400) return std::nullopt;
  try {
    // toml++ reports a failure by throwing parse_error, which becomes none here.
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// The first run checks the input. The second and third run the check on the edit's own output, so
// an edited text must itself edit correctly and then stop changing.
std::string check_edit(std::string_view input, std::string* edited) {
  std::string first;
  bool applies = false;
  // An empty first text means the run ended at a correct refusal, so there is nothing to run
  // again.
  if (auto problem = check_run(input, &first, &applies); !problem.empty() || first.empty()) return problem;
  if (edited != nullptr) *edited = first;
  // Run again on its own result: the catalog line may move once, then the text stays.
  std::string second;
  if (auto problem = check_run(first, &second, &applies); !problem.empty()) return "second run: " + problem;
  std::string third;
  if (auto problem = check_run(second, &third, &applies); !problem.empty()) return "third run: " + problem;
  // Only the second and third texts must match; comparing the first with the second would fail
  // whenever the one allowed move happens.
  if (third != second) return "not stable after the second run:\n" + show(second) + "\n---\n" + show(third);
  return {};
}

}  // namespace qm::config_sync::testing

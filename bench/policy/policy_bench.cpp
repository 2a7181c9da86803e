// Reading and validating a large policy (a catalog of 10,000 models, about 8 MiB) against
// nlohmann::json::parse of the same bytes, timed side by side in alternating order. Prints the
// median of the paired ratios (target: at most 1.0).
//
//   qm_policy_bench [--rounds=N]
//
// Instruction counts, which do not depend on the machine's load, under callgrind:
//   bench/common/count_instructions.sh build/bench/policy/qm_policy_bench read_and_validate
//   parse_with_nlohmann
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/paired_timing.h"
#include "policy/policy_reader.h"
#include "policy/policy_validation.h"

namespace {

std::string large_policy() {
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (int i = 0; i < 10000; ++i) {
    std::string slug = "gpt-5." + std::to_string(i) + "-codex";
    models.push_back({{"slug", slug},
                      {"display_name", "GPT-5 Codex " + std::to_string(i)},
                      {"description", std::string(545, 'd')},
                      {"context_window", 400000 + i},
                      {"max_output_tokens", 128000},
                      {"supports_reasoning", true},
                      {"reasoning_levels", {"minimal", "low", "medium", "high"}},
                      {"price", {{"input", 1.25}, {"output", 10.0}, {"cached", 0.125}}},
                      {"tags", {"code", "chat", "\u00e9t\u00e9"}}});
  }
  nlohmann::ordered_json doc;
  doc["schema"] = 1;
  doc["service_url"] = qm::policy::builtin_service_root_url();
  doc["codex_base_url"] = qm::policy::builtin_service_base_url();
  doc["default_model"] = "gpt-5.0-codex";
  doc["catalog"] = {{"models", models}, {"version", 7}};
  doc["revision"] = std::string(64, 'c');
  return doc.dump();
}

// Kept out of line so that callgrind can count each side on its own.
[[gnu::noinline]] std::size_t read_and_validate(const std::string& text) {
  auto policy = qm::policy::deserialize_policy(text);
  if (!policy || !qm::policy::validate_policy(*policy)) {
    std::fprintf(stderr, "the policy was not accepted\n");
    std::exit(1);
  }
  return policy->catalog.size();
}

[[gnu::noinline]] std::size_t parse_with_nlohmann(const std::string& text) {
  const nlohmann::json value = nlohmann::json::parse(text);
  return value.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = large_policy();
  const int rounds = qm::bench::int_option(argc, argv, "rounds", 15);
  volatile std::size_t sink = 0;
  const auto r = qm::bench::paired_ratio(
      rounds, [&] { sink = sink + read_and_validate(text); },
      [&] { sink = sink + parse_with_nlohmann(text); });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf(
      "policy document: %zu bytes, %d rounds: read+validate %.1f ms (%.1f MB/s), nlohmann parse %.1f ms "
      "(%.1f MB/s)\n",
      text.size(), r.rounds, r.measured * 1e3, mb / r.measured, r.reference * 1e3, mb / r.reference);
  std::printf("read+validate / nlohmann::json::parse = %.2f (target <= 1.0)\n", r.ratio);
  return 0;
}

// Reading and validating a large policy (a catalog of 10,000 models, about 8 MiB)
// against a plain nlohmann::json::parse of the same bytes. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "policy/policy_reader.h"
#include "policy/policy_validation.h"

namespace {

const std::string& large_policy() {
  static const std::string text = [] {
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
  }();
  return text;
}

void BM_ReadAndValidatePolicy(benchmark::State& state) {
  const std::string& text = large_policy();
  for (auto _ : state) {
    auto policy = qm::policy::deserialize_policy(text);
    if (!policy || !qm::policy::validate_policy(*policy)) state.SkipWithError("the policy was not accepted");
    benchmark::DoNotOptimize(policy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAndValidatePolicy)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = large_policy();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's mean time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("policy document: %zu bytes\n", large_policy().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("BM_ReadAndValidatePolicy");
  auto plain = reporter.times.find("BM_NlohmannParse");
  if (ours != reporter.times.end() && plain != reporter.times.end() && plain->second > 0) {
    std::printf("read+validate / nlohmann::json::parse = %.2f (target <= 1.5)\n",
                ours->second / plain->second);
  }
  benchmark::Shutdown();
  return 0;
}

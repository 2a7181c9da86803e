// Time of the Codex edit of a 1 MiB and an 8 MiB config.toml against toml++ parsing the same text.
// Prints, per size, the ratio of the edit to the parse (aim: at most 3 for apply_codex_provider).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <toml++/toml.h>

#include "config_sync/codex/codex_config.h"

namespace {

constexpr std::string_view kKey = "sk-bench-0123456789abcdef";

// A config of roughly `bytes` bytes: comments, root keys, many sections with varied values.
std::string make_config(std::size_t bytes) {
  std::string text = "# Codex settings\nmodel = \"gpt-5\"\napproval_policy = \"on-request\"\n\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "\n# server " + n + "\n[mcp_servers.s" + n + "]\n";
    text += "command = \"npx\"  # runner\n";
    text += "args = [\"-y\", \"@scope/server-" + n + "\", '--root=C:\\work\\" + n + "']\n";
    text += "env = { \"API_KEY\" = \"k" + n + "\", DEBUG = false }\n";
    text += "startup_timeout_ms = 20_000\nweight = 0.5e-3\nsince = 2024-05-27T07:32:00Z\n";
    text += "notes = \"\"\"\nline one\nline \\\"two\\\"\n\"\"\"\n";
    text += "tools = [\n  \"search\", # main\n  \"fetch\",\n]\n";
  }
  text += "\n[model_providers.other]\nname = \"Other\"\n";
  return text;
}

const std::string& config(std::size_t mib) {
  static std::map<std::size_t, std::string> cache;
  auto& text = cache[mib];
  if (text.empty()) text = make_config(mib << 20);
  return text;
}

void BM_TomlppParse(benchmark::State& state) {
  const std::string& text = config(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto table = toml::parse(text);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ApplyCodexProvider(benchmark::State& state) {
  const std::string& text = config(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = qm::config_sync::apply_codex_provider(text, kKey);
    if (!result.ok()) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both operations, as one configuration run makes them (two parses and two renders).
void BM_FullRun(benchmark::State& state) {
  const std::string& text = config(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto edited = qm::config_sync::apply_codex_provider(text, kKey);
    auto result = qm::config_sync::apply_model_catalog(*edited, "/home/me/.codex", std::nullopt);
    if (!result.ok()) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_TomlppParse)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCodexProvider)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char* size : {"1", "8"}) {
      const auto parse = seconds_.find(std::string("BM_TomlppParse/") + size);
      const auto edit = seconds_.find(std::string("BM_ApplyCodexProvider/") + size);
      const auto full = seconds_.find(std::string("BM_FullRun/") + size);
      if (parse == seconds_.end() || edit == seconds_.end() || full == seconds_.end()) continue;
      std::printf(
          "%s MiB: apply_codex_provider / toml++ parse = %.2f (target <= 3); full run / parse = %.2f\n", size,
          edit->second / parse->second, full->second / parse->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}

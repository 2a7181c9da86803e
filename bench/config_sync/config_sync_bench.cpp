// A launch with nothing to change reads every target and one row and writes nothing; the
// shortcut should stay cheap next to a full run, which flushes four files and a database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "config_sync/json/json_text.h"
#include "config_sync/sync/sync.h"
#include "policy/policy_validation.h"

namespace {

namespace fs = std::filesystem;

// Builds a policy whose catalog holds `models` entries, each differing by index in slug, context
// window and display name, so the argument scales the JSON that the sync compares and writes;
// entry 0 has the slug named as the default model.
qm::policy::Policy bench_policy(int models) {
  qm::policy::Policy p;
  p.schema = 1;
  p.service_url = qm::policy::builtin_service_root_url();
  p.codex_base_url = qm::policy::builtin_service_base_url();
  p.default_model = "gpt-model-0";
  p.revision = std::string(64, 'f');
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < models; ++i) {
    list.push_back({{"slug", "gpt-model-" + std::to_string(i)},
                    {"context_window", 272000 + i},
                    {"display_name", "Model " + std::to_string(i)},
                    {"reasoning", {{"levels", {"low", "medium", "high"}}, {"default", 1.5}}}});
  }
  p.catalog = {{"models", list}};
  return p;
}

// A fresh temporary directory for one benchmark, removed with everything under it when the
// benchmark ends; mkdtemp fills in the XXXXXX in place, and failure aborts because no run could go
// on without it.
class Home {
 public:
  Home() {
    std::string pattern = (fs::temp_directory_path() / "qm-sync-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = fs::canonical(pattern);
  }
  ~Home() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_NoChangeRun(benchmark::State& state) {
  Home home;
  const auto policy = bench_policy(static_cast<int>(state.range(0)));
  const fs::path codex_home = home.path() / ".codex";
  // Two untimed runs first, so that the timed loop starts from files and a database that already
  // match the policy and key, and measures only the no-change path.
  for (int i = 0; i < 2; ++i) {
    if (!qm::config_sync::apply_provider_settings(home.path(), codex_home, "sk-bench-0123456789", policy)) {
      state.SkipWithError("setup run failed");
      return;
    }
  }
  for (auto _ : state) {
    auto r = qm::config_sync::apply_provider_settings(home.path(), codex_home, "sk-bench-0123456789", policy);
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_NoChangeRun)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_FullRun(benchmark::State& state) {
  Home home;
  const auto policy = bench_policy(10);
  const fs::path codex_home = home.path() / ".codex";
  int round = 0;
  for (auto _ : state) {
    // The key alternates between two values, for example "sk-bench-key-00123456789" then
    // "sk-bench-key-10123456789", so each iteration has a change to write and every timed run is a
    // full one.
    const std::string key = "sk-bench-key-" + std::to_string(round++ % 2) + "0123456789";
    auto r = qm::config_sync::apply_provider_settings(home.path(), codex_home, key, policy);
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_FullRun)->Unit(benchmark::kMillisecond);

void BM_JsonEquality(benchmark::State& state) {
  const auto a = bench_policy(static_cast<int>(state.range(0))).catalog;
  // The copy goes through compact text and a parse, so it is equal in value to `a` but is a
  // separate object, and the comparison cannot stop early on shared storage.
  const auto b = *qm::config_sync::parse_json_text(qm::config_sync::to_compact_json(a));
  for (auto _ : state) benchmark::DoNotOptimize(qm::config_sync::json_values_equal(a, b));
}
BENCHMARK(BM_JsonEquality)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();

// Both edits of one configuration run (apply_codex_edits) on a 1 MiB and an 8 MiB config.toml
// against toml++ parsing the same text, timed side by side. Prints the median of the paired ratios
// per size (target: at most 1.5) and the throughput of each side.
//
//   toml_edit_bench [--rounds=N] [--mib=1|8]
//
// Instruction counts, which do not depend on the machine's load, under callgrind:
//   bench/common/count_instructions.sh build/bench/toml/toml_edit_bench edit_as_one_run parse_with_tomlpp --mib=1
#include <cstdio>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "common/paired_timing.h"
#include "config_sync/codex/codex_config.h"
#include "policy/policy_validation.h"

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

qm::policy::Policy bench_policy() {
  qm::policy::Policy p;
  p.schema = 1;
  p.service_url = qm::policy::builtin_service_root_url();
  p.codex_base_url = qm::policy::builtin_service_base_url();
  p.default_model = "gpt-5-mini";
  p.catalog = nlohmann::json::parse(R"({"models":[{"slug":"gpt-5-mini"}]})");
  p.revision = std::string(64, 'a');
  return p;
}

// Kept out of line so that callgrind can count each side on its own.
[[gnu::noinline]] std::size_t parse_with_tomlpp(const std::string& text) {
  const toml::table table = toml::parse(text);
  return table.size();
}

[[gnu::noinline]] std::size_t edit_as_one_run(const std::string& text,
                                              const std::optional<qm::policy::Policy>& policy) {
  auto result = qm::config_sync::apply_codex_edits(text, kKey, "/home/me/.codex", policy);
  if (!result.ok()) {
    std::fprintf(stderr, "the edit failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return result->text.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int only_mib = qm::bench::int_option(argc, argv, "mib", 0);
  const std::optional<qm::policy::Policy> policy = bench_policy();
  if (!qm::policy::validate_policy(*policy).ok()) {
    std::fprintf(stderr, "the bench policy is refused\n");
    return 1;
  }
  for (const int mib : {1, 8}) {
    if (only_mib != 0 && mib != only_mib) continue;
    const std::string text = make_config(static_cast<std::size_t>(mib) << 20);
    const int rounds = qm::bench::int_option(argc, argv, "rounds", mib == 1 ? 15 : 5);
    volatile std::size_t sink = 0;
    const auto r = qm::bench::paired_ratio(
        rounds, [&] { sink = sink + edit_as_one_run(text, policy); },
        [&] { sink = sink + parse_with_tomlpp(text); });
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf(
        "%d MiB (%zu bytes), %d rounds: both edits %.1f ms (%.1f MB/s), toml++ parse %.1f ms (%.1f MB/s)\n",
        mib, text.size(), r.rounds, r.measured * 1e3, mb / r.measured, r.reference * 1e3, mb / r.reference);
    std::printf("%d MiB: both edits of one run / one toml++ parse = %.2f (target <= 1.5)\n", mib, r.ratio);
  }
  return 0;
}

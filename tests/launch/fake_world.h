#pragma once
// A scripted world for the launch flow: every outside call of LaunchDeps answers from the
// fields below and writes one entry into an ordered log, so that a test sees exactly what the
// flow asked and in which order.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launch/launch_deps.h"
#include "platform/files/path_text.h"
#include "settings/api_key.h"
#include "settings/settings_commands.h"
#include "support/manual_clock.h"

namespace qm::launch::testing {

inline constexpr char kKey[] = "sk-test-0123456789abcdef";

// Explorer's path in a Windows directory, with the system's own separator.
inline std::string explorer_in(const char* windows_directory) {
  return platform::files::path_to_utf8(std::filesystem::path(windows_directory) / "explorer.exe");
}

// A check's answer and how long its run takes on the fake clock.
struct CheckAnswer {
  Result<bool> answer;
  std::chrono::milliseconds takes{0};
};

class FakeWorld {
 public:
  settings::OperationLock own_lock;
  settings::OperationLock* lock = &own_lock;

  Result<std::optional<std::string>> stored_key = std::optional<std::string>(kKey);
  std::optional<std::filesystem::path> home = std::filesystem::path("/home/user");
  Result<void> install_outcome;
  std::function<void()> during_install;  // runs inside the installation step, before its outcome
  Result<std::filesystem::path> codex_home = std::filesystem::path("/home/user/.codex");
  std::optional<policy::Policy> cached_policy;
  Result<void> apply_outcome;
  std::optional<std::filesystem::path> windows_directory = std::filesystem::path("/windows");
  bool explorer_starts = true;
  // Moves only when the flow pauses or a check takes time.
  qm::test::ManualClock clock;
  std::vector<windows::ProcessCommand> started;

  // Answers per check ("codex-running", "cc-switch-running", "codex-window"); each run takes the
  // first, the last one answers every later run. Unscripted: nothing runs, nothing is found,
  // and the window is seen.
  std::map<std::string, std::deque<CheckAnswer>> checks;

  void answer(const std::string& check, std::vector<CheckAnswer> answers) {
    checks[check] = std::deque<CheckAnswer>(answers.begin(), answers.end());
  }

  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
  }
  void note(std::string entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    log_.push_back(std::move(entry));
  }

  static std::string check_of(std::string_view script) {
    if (script == kCodexRunningScript) return "codex-running";
    if (script == kCcSwitchRunningScript) return "cc-switch-running";
    if (script == kCodexWindowScript) return "codex-window";
    return "unknown";
  }

  Result<bool> run_check(std::string_view script) {
    const std::string check = check_of(script);
    note("ps:" + check);
    auto it = checks.find(check);
    if (it == checks.end() || it->second.empty()) return check == "codex-window";
    CheckAnswer next = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    clock.now += next.takes;
    return next.answer;
  }

  LaunchDeps deps() {
    LaunchDeps d;
    d.lock = lock;
    d.load_api_key = [this] {
      note("load_key");
      return stored_key;
    };
    d.home_folder = [this] {
      note("home");
      return home;
    };
    d.is_valid_api_key = [this](std::string_view key) {
      note("key_check");
      return settings::is_valid_api_key(key);
    };
    d.start_policy_refresh = [this](std::string key) { note("refresh:" + key); };
    d.cached_policy_for_key = [this](std::string_view key) {
      note("cached_policy:" + std::string(key));
      return cached_policy;
    };
    d.emit_setup_progress = [this](platform::frame::AppHandle& app, std::string_view message) {
      note("emit:" + std::string(message));
      settings::emit_setup_progress(app, message);
    };
    d.run_powershell = [this](std::string_view script) { return run_check(script); };
    d.ensure_apps_installed = [this](platform::frame::AppHandle&) {
      note("install");
      if (during_install) during_install();
      return install_outcome;
    };
    d.resolve_codex_home = [this](const std::filesystem::path& from) {
      note("resolve:" + from.string());
      return codex_home;
    };
    d.apply_provider_settings = [this](const std::filesystem::path& h, const std::filesystem::path& c,
                                       std::string_view key, const std::optional<policy::Policy>& policy) {
      note("apply:" + h.string() + "|" + c.string() + "|" + std::string(key) + "|" +
           (policy ? "policy " + policy->revision : std::string("no policy")));
      return apply_outcome;
    };
    d.windows_directory = [this] {
      note("windows_directory");
      return windows_directory;
    };
    d.start_detached = [this](const windows::ProcessCommand& command) {
      note("start:" + command.program);
      started.push_back(command);
      return explorer_starts;
    };
    d.clock.now = [this] {
      note("clock");
      return clock.now;
    };
    d.clock.sleep = [this](std::chrono::milliseconds pause) {
      note("pause:" + std::to_string(pause.count()));
      clock.pauses.push_back(pause);
      clock.now += pause;
    };
    return d;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace qm::launch::testing

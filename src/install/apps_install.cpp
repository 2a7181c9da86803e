/*
 * Installs the two products the launch needs, running the kCodex and kCcSwitch steps on two
 * threads at once. Each step sends phase events to the frame through send_install_phase and
 * returns a Result. run_task turns an exception into an empty StepOutcome, and
 * ensure_apps_installed joins both threads before reading either outcome. format_install_failure
 * then turns the two outcomes into one combined message. The dependencies come from
 * AppsInstallDeps, either the system ones or ones the caller supplies.
 */
#include "install/apps_install.h"

#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "install/install.h"
#include "install/install_product_detail.h"
#include "install/install_progress.h"
#include "windows/runners.h"

namespace qm::install {

namespace {

Result<void> step_failed(platform::frame::AppHandle& app, std::string_view display_name,
                         std::string message) {
  send_install_phase(app, display_name, kPhaseFailed, false);
  return fail(std::move(message));
}

Result<void> step_ready(platform::frame::AppHandle& app, std::string_view display_name) {
  send_install_phase(app, display_name, kPhaseReady, true);
  return {};
}

// Returns an empty outcome for anything the step throws, because an exception leaving a
// std::thread's function would call std::terminate; a failed Result passes through unchanged.
template <typename Step>
StepOutcome run_task(Step&& step) {
  try {
    return step();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The installer's dependencies are built once from runtime and captured by value, so every
// install_product call shares that one copy.
AppsInstallDeps AppsInstallDeps::system(RuntimeDeps runtime) {
  return AppsInstallDeps{[](std::string_view script) { return windows::run_powershell(script); },
                         [deps = InstallDeps::system(std::move(runtime))](platform::frame::AppHandle& app,
                                                                          Product product) {
                           return qm::install::install_product(app, product, deps);
                         }};
}

// For product "A", phase "p" and with_percent true this gives
// {"percent":100,"phase":"p","product":"A"}; with false, percent is null.
std::string step_event_payload(std::string_view display_name, std::string_view phase, bool with_percent) {
  nlohmann::json payload;  // a plain object: the keys come out sorted
  payload["product"] = std::string(display_name);
  payload["phase"] = std::string(phase);
  payload["percent"] = with_percent ? nlohmann::json(100) : nlohmann::json(nullptr);
  return payload.dump();
}

void send_install_phase(platform::frame::AppHandle& app, std::string_view display_name,
                        std::string_view phase, bool with_percent) {
  try {
    app.emit(kInstallProgressEvent, step_event_payload(display_name, phase, with_percent));
  } catch (...) {
    // The page misses one event; the step's result does not change.
  }
}

// Returns ready without installing when the script reports the package present; after an install
// it checks again, so an install that the script still cannot see ends as failed with
// kCodexNotConfirmedText.
Result<void> install_codex_step(platform::frame::AppHandle& app, std::string_view display_name,
                                const AppsInstallDeps& deps) {
  send_install_phase(app, display_name, kPhaseChecking, false);
  auto present = deps.run_powershell(CODEX_PACKAGE_SCRIPT);
  if (!present) return step_failed(app, display_name, present.error());
  if (present.value()) return step_ready(app, display_name);

  if (auto installed = deps.install_product(app, Product::kCodex); !installed) {
    return step_failed(app, display_name, installed.error());
  }

  present = deps.run_powershell(CODEX_PACKAGE_SCRIPT);
  if (!present) return step_failed(app, display_name, present.error());
  if (present.value()) return step_ready(app, display_name);
  return step_failed(app, display_name, std::string(kCodexNotConfirmedText));
}

// There is no presence check before or after, so the outcome is install_product's alone.
Result<void> install_cc_switch_step(platform::frame::AppHandle& app, std::string_view display_name,
                                    const AppsInstallDeps& deps) {
  send_install_phase(app, display_name, kPhaseChecking, false);
  if (auto installed = deps.install_product(app, Product::kCcSwitch); !installed) {
    return step_failed(app, display_name, installed.error());
  }
  return step_ready(app, display_name);
}

StepOutcome install_codex_task(platform::frame::AppHandle& app, const AppsInstallDeps& deps) {
  return run_task([&] { return install_codex_step(app, facts(Product::kCodex).display_name, deps); });
}

StepOutcome install_cc_switch_task(platform::frame::AppHandle& app, const AppsInstallDeps& deps) {
  return run_task([&] { return install_cc_switch_step(app, facts(Product::kCcSwitch).display_name, deps); });
}

// An empty outcome, meaning the step threw, gives the abnormal-end text; an ok result gives
// nothing; an error gives the name, a full-width colon and the message.
std::optional<std::string> format_install_failure(std::string_view display_name, const StepOutcome& outcome) {
  if (!outcome) return std::string(display_name) + std::string(kAbnormalEndText);
  if (outcome->ok()) return std::nullopt;
  return std::string(display_name) + "：" + outcome->error();
}

Result<void> ensure_apps_installed(platform::frame::AppHandle& app, const AppsInstallDeps& deps) {
  StepOutcome codex;
  StepOutcome cc_switch;
  // Both threads write these locals by reference, and the locals are read only after both joins.
  std::thread codex_thread([&] { codex = install_codex_task(app, deps); });
  std::thread cc_switch_thread;
  // If the second thread cannot start, the first is joined before rethrowing, since destroying a
  // joinable std::thread calls std::terminate.
  try {
    cc_switch_thread = std::thread([&] { cc_switch = install_cc_switch_task(app, deps); });
  } catch (...) {
    codex_thread.join();  // the started step runs to its end before the launch ends abnormally
    throw;
  }
  codex_thread.join();
  cc_switch_thread.join();

  std::string message;
  // Lines keep the fixed kCodex then kCcSwitch order whichever finished first; when both fail, the
  // message is their two lines joined by one newline.
  for (const auto& line : {format_install_failure(facts(Product::kCodex).display_name, codex),
                           format_install_failure(facts(Product::kCcSwitch).display_name, cc_switch)}) {
    if (!line) continue;
    if (!message.empty()) message += '\n';
    message += *line;
  }
  if (message.empty()) return {};
  return fail(std::move(message));
}

// The dependencies built here live until this call returns, which comes after both threads are
// joined.
Result<void> ensure_apps_installed(const platform::frame::AppHandle& app, RuntimeDeps runtime) {
  // Sending events is the only use of the handle, and the frame's sending is thread-safe.
  return ensure_apps_installed(const_cast<platform::frame::AppHandle&>(app),
                               AppsInstallDeps::system(std::move(runtime)));
}

}  // namespace qm::install

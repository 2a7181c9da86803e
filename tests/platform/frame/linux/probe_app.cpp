// The frame with a probe page and a test command handler, started through the same
// start-up path as the program. Behaviour is chosen by the environment:
//   QM_PROBE_REPORT        file that receives the page's report (JSON)
//   QM_PROBE_WINDOW_LABEL  label of the window instead of "main"
//   QM_PROBE_FAILING_PLUGIN / QM_PROBE_FAILING_CONTEXT  start-up failures
//   QM_PROBE_STARTS        file that gets one JSON line per start: {"pid", "exe", "argv"}
//   QM_PROBE_LEAVE_TO      a JSON array of addresses: the page tries to leave for each of them
//                          (a navigation, then a new window) before it reports
//   QM_PROBE_THEN          what follows the report instead of a normal exit:
//     "restart"  the first start asks the frame to restart from a worker thread (after
//                the file "restart" appears in QM_PROBE_SIGNALS, when that is set); the
//                restarted one exits normally
//     "cleanup"  a worker waits for the file "clean" in QM_PROBE_SIGNALS, runs the frame's
//                clean-up (twice), writes "cleaned" there and sends the page "probe-again";
//                the page's answer, a call made after the clean-up and what it got back,
//                lands in "again.json" there
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/app_context.h"
#include "main/app/app_main.h"
#include "platform/frame/frame.h"

namespace qm::context {
AssetTable probe_page_assets();
}

namespace {

using qm::platform::frame::Invocation;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Appends one line with a single write, so a reader never sees half of it.
void record_start(int argc, char** argv) {
  const std::string path = env_text("QM_PROBE_STARTS");
  if (path.empty()) return;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string line = nlohmann::json{{"pid", ::getpid()}, {"exe", exe}, {"argv", args}}.dump() + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::size_t recorded_starts() {
  std::ifstream in(env_text("QM_PROBE_STARTS"));
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The test's go-ahead; the limit only keeps a forgotten probe from waiting forever.
void wait_for_file(const std::filesystem::path& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// After the report: a normal exit, or the restart / clean-up checks.
void after_report(std::shared_ptr<qm::platform::frame::AppHandle> app) {
  const std::string then = env_text("QM_PROBE_THEN");
  if (then == "restart" && recorded_starts() == 1) {
    if (const std::string signals = env_text("QM_PROBE_SIGNALS"); !signals.empty())
      wait_for_file(std::filesystem::path(signals) / "restart");
    app->restart();
    return;
  }
  if (then == "cleanup") {
    const std::filesystem::path signals = env_text("QM_PROBE_SIGNALS");
    wait_for_file(signals / "clean");
    app->cleanup_before_exit();
    app->cleanup_before_exit();  // a second request is harmless
    std::ofstream(signals / "cleaned") << "cleaned";
    app->emit("probe-again", "null");
    return;
  }
  app->request_exit(0);
}

class FailingPlugin : public qm::platform::frame::Plugin {
 public:
  std::string name() const override { return "probe"; }
  qm::Result<void, qm::Diagnostic> initialize(const nlohmann::json*) override {
    return qm::diagnose("probe plug-in refuses to start");
  }
};

bool handle(Invocation inv) {
  if (inv.command == "echo") {
    // Answered from another thread, as command bodies are.
    std::thread([inv] {
      inv.answer->resolve(nlohmann::json{{"echo", inv.payload.value("value", "")}}.dump());
    }).detach();
    return true;
  }
  if (inv.command == "fail_please") {
    inv.answer->reject("失败了");
    inv.answer->resolve("\"second answer is ignored\"");
    return true;
  }
  if (inv.command == "start_events") {
    std::thread([app = inv.app] { app->emit("probe-event", R"({"n":1,"text":"进度"})"); }).detach();
    inv.answer->resolve("null");
    return true;
  }
  if (inv.command == "leave_to") {
    const std::string addresses = env_text("QM_PROBE_LEAVE_TO");
    inv.answer->resolve(addresses.empty() ? "[]" : addresses);
    return true;
  }
  if (inv.command == "report_again") {
    const std::filesystem::path signals = env_text("QM_PROBE_SIGNALS");
    if (!signals.empty()) std::ofstream(signals / "again.json") << inv.payload.value("json", "");
    inv.answer->resolve("null");
    return true;
  }
  if (inv.command == "report") {
    const auto text = inv.payload.find("json");
    nlohmann::json report = text != inv.payload.end() && text->is_string()
                                ? nlohmann::json::parse(text->get<std::string>(), nullptr, false)
                                : nlohmann::json();
    if (!report.is_object()) report = nlohmann::json{{"fatal", "the report is no JSON object"}};
    report["pid"] = ::getpid();
    if (const char* path = std::getenv("QM_PROBE_REPORT")) std::ofstream(path) << report.dump();
    inv.answer->resolve("null");
    std::thread([app = inv.app] { after_report(app); }).detach();
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  record_start(argc, argv);
  qm::platform::frame::AppBuilder builder;
  builder.plugin(std::make_unique<qm::platform::frame::UpdaterPlugin>());
  if (std::getenv("QM_PROBE_FAILING_PLUGIN")) builder.plugin(std::make_unique<FailingPlugin>());
  builder.invoke_handler(handle);
  qm::main::app::run_app(std::move(builder), qm::context::probe_page_assets(),
                         [](qm::context::AssetTable assets) {
                           if (std::getenv("QM_PROBE_FAILING_CONTEXT"))
                             throw std::runtime_error("probe context refuses to build");
                           auto ctx = qm::context::generate_context(std::move(assets));
                           if (const char* label = std::getenv("QM_PROBE_WINDOW_LABEL"))
                             ctx.config.windows[0].label = label;
                           return ctx;
                         });
}

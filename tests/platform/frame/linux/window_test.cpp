// The real frame under a private X server: the program's window, its page, closing it,
// the start-up failures, the page <-> native bridge driven from a probe page, and the
// restart and clean-up that command bodies may ask of the frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include "child_process.h"
#include "common/deadline_poll.h"
#include "support/temp_dir.h"

namespace qm::frame_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path binary_dir() { return std::getenv("QM_BINARY_DIR"); }

class FrameWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "data");
    output_ = binary_dir() / "test-output" / "frame";
    fs::create_directories(output_);
  }
  // The web view's helper processes may still be writing to the data folder for a moment after
  // the program has ended: the removal is tried again until it succeeds.
  void TearDown() override {
    const bool removed = poll_until_deadline(
        PollClock::system(), std::chrono::seconds(10), std::chrono::milliseconds(100),
        [&]() -> std::optional<bool> {
          std::error_code ec;
          fs::remove_all(home_, ec);
          if (!ec) return true;
          return std::nullopt;
        },
        [] { return false; });
    EXPECT_TRUE(removed) << home_;
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "data").string()}, {"NO_AT_BRIDGE", "1"}};
  }
  std::string err() const { return (home_ / "stderr.txt").string(); }

  // Window ids with this exact title, looked for until one appears (safety limit).
  std::string find_window(const std::string& title, pid_t pid) {
    for (int i = 0; i < 400; ++i) {
      const std::string ids = shell("xdotool search --all --pid " + std::to_string(pid) + " --name '^" +
                                    title + "$' 2>/dev/null");
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  qm::testing::TempDir temp_;
  const fs::path home_ = temp_.path();
  fs::path output_;
};

// Counts near-#171717 pixels inside the window's area of a root screenshot.
int dark_pixels(const fs::path& png, int x0, int y0, int w, int h) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pixbuf) return -1;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  int count = 0;
  for (int y = y0; y < y0 + h && y < gdk_pixbuf_get_height(pixbuf); ++y)
    for (int x = x0; x < x0 + w && x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = px + y * stride + x * channels;
      if (std::abs(p[0] - 0x17) < 6 && std::abs(p[1] - 0x17) < 6 && std::abs(p[2] - 0x17) < 6) ++count;
    }
  g_object_unref(pixbuf);
  return count;
}

// True when some line of `text` begins with `prefix` (the toolkit may write warnings first).
bool has_line_starting_with(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

int geometry_value(const std::string& info, const std::string& name) {
  std::smatch m;
  if (std::regex_search(info, m, std::regex(name + ":\\s+(-?\\d+)"))) return std::stoi(m[1]);
  return -1;
}

TEST_F(FrameWindow, MainWindowShowsThePageAndClosingItEndsWithZero) {
  ChildProcess app((binary_dir() / "qm-agent").string(), env(), err());
  ASSERT_TRUE(app.started());
  const std::string id = find_window("QM Agent", app.pid());
  ASSERT_FALSE(id.empty()) << read_text(err());

  const std::string info = shell("xwininfo -id " + id);
  EXPECT_EQ(geometry_value(info, "Width"), 520) << info;
  EXPECT_EQ(geometry_value(info, "Height"), 480) << info;
  const int x = geometry_value(info, "Absolute upper-left X"),
            y = geometry_value(info, "Absolute upper-left Y");
  // Centred on the 1280 x 800 screen.
  EXPECT_EQ(x, (1280 - 520) / 2);
  EXPECT_EQ(y, (800 - 480) / 2);
  const std::string hints = shell("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 440 by 470"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  const std::string icon = shell("xprop -id " + id + " _NET_WM_ICON | head -1");
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon;

  // The page has rendered once its dark header mark (48 x 48, #171717) is on screen.
  const fs::path shot = output_ / "main-window.png";
  int dark = 0;
  for (int i = 0; i < 150 && dark < 1000; ++i) {
    std::this_thread::sleep_for(100ms);
    shell("import -window root " + shot.string() + " 2>/dev/null");
    dark = dark_pixels(shot, x, y, 520, 480);
  }
  EXPECT_GE(dark, 1000) << "the page did not render; see " << shot;
  EXPECT_TRUE(fs::is_directory(home_ / "data" / "com.quillmote.ai-assistant"));

  shell((binary_dir() / "tests/platform/frame/linux/qm_x11_close").string() + " " + id);
  EXPECT_EQ(app.wait(), std::optional<int>(0)) << read_text(err());
}

TEST_F(FrameWindow, WithoutADisplayStartUpFailsWith101) {
  auto e = env();
  e["DISPLAY"] = std::nullopt;
  e["WAYLAND_DISPLAY"] = std::nullopt;
  ChildProcess app((binary_dir() / "qm-agent").string(), e, err());
  EXPECT_EQ(app.wait(), std::optional<int>(101));
  EXPECT_TRUE(has_line_starting_with(read_text(err()), "Unable to start QM Agent: ")) << read_text(err());
}

TEST_F(FrameWindow, AWindowThatCannotBeCreatedEndsWith101) {
  std::ofstream(home_ / "not-a-folder") << "x";
  auto e = env();
  e["XDG_DATA_HOME"] = (home_ / "not-a-folder").string();
  ChildProcess app((binary_dir() / "qm-agent").string(), e, err());
  EXPECT_EQ(app.wait(), std::optional<int>(101));
  EXPECT_NE(read_text(err()).find("Failed to setup app: "), std::string::npos) << read_text(err());
}

class BridgeProbe : public FrameWindow {
 protected:
  nlohmann::json run_probe(std::map<std::string, std::optional<std::string>> extra, int expected_exit = 0) {
    auto e = env();
    const fs::path report = home_ / "report.json";
    e["QM_PROBE_REPORT"] = report.string();
    for (auto& [k, v] : extra) e[k] = v;
    ChildProcess probe((binary_dir() / "tests/platform/frame/linux/qm_frame_probe").string(), e, err());
    EXPECT_EQ(probe.wait(), std::optional<int>(expected_exit)) << read_text(err());
    return nlohmann::json::parse(read_text(report.string()), nullptr, false);
  }
};

TEST_F(BridgeProbe, PageCallsReachTheHandlerAndEventsReachListeners) {
  const nlohmann::json r = run_probe({});
  ASSERT_TRUE(r.is_object()) << read_text(err());
  EXPECT_EQ(r["href"], "qm://localhost/");
  EXPECT_EQ(r["background"], "rgb(1, 2, 3)");  // the stylesheet came as text/css
  EXPECT_EQ(r["evalBlocked"], true);           // the page's policy header is in force
  EXPECT_EQ(r["echo"], (nlohmann::json{{"ok", true}, {"value", {{"echo", "你好"}}}}));
  EXPECT_EQ(r["unknown"], (nlohmann::json{{"ok", false}, {"value", "Command no_such_command not found"}}));
  for (const char* refused : {"emit", "updater", "setTitle"}) {
    EXPECT_EQ(r[refused]["ok"], false) << refused;
    EXPECT_NE(r[refused]["value"].get<std::string>().find("not allowed"), std::string::npos) << refused;
  }
  EXPECT_EQ(r["failing"], (nlohmann::json{{"ok", false}, {"value", "失败了"}}));
  ASSERT_EQ(r["listen"]["ok"], true);
  EXPECT_TRUE(r["listen"]["value"].is_number_integer());
  EXPECT_EQ(r["event"]["event"], "probe-event");
  EXPECT_EQ(r["event"]["id"], r["listen"]["value"]);
  EXPECT_EQ(r["event"]["payload"], (nlohmann::json{{"n", 1}, {"text", "进度"}}));
  EXPECT_EQ(r["unlisten"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(BridgeProbe, AWindowWithAnotherLabelMayNotListen) {
  const nlohmann::json r = run_probe({{"QM_PROBE_WINDOW_LABEL", "other"}});
  ASSERT_TRUE(r.is_object()) << read_text(err());
  EXPECT_EQ(r["listen"]["ok"], false);
  EXPECT_NE(r["listen"]["value"].get<std::string>().find("plugin:event|listen not allowed"),
            std::string::npos);
  EXPECT_EQ(r["echo"]["ok"], true);  // own commands are not checked
}

// Another origin: plain HTTP on 127.0.0.1 that answers every request with a small page of its
// own and counts the requests.
class OtherOrigin {
 public:
  OtherOrigin() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OtherOrigin() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++requests_;
      char head[4096];
      [[maybe_unused]] const auto got = ::recv(connection, head, sizeof head, 0);
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: 39\r\n\r\n"
          "<!doctype html><title>elsewhere</title>";
      [[maybe_unused]] const auto sent = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Neither a top-level navigation away from the program's origin (a file, another http origin)
// nor a new window takes the window from its page.
TEST_F(BridgeProbe, ThePageCannotBeReplacedByAnotherAddress) {
  std::ofstream(home_ / "elsewhere.html") << "<!doctype html><title>elsewhere</title>";
  OtherOrigin other;
  const nlohmann::json addresses = {"file://" + (home_ / "elsewhere.html").string(), other.url()};
  const nlohmann::json r = run_probe({{"QM_PROBE_LEAVE_TO", addresses.dump()}});
  ASSERT_TRUE(r.is_object()) << read_text(err());
  EXPECT_EQ(r["href"], "qm://localhost/");
  EXPECT_EQ(r["stayed"], "qm://localhost/");
  EXPECT_EQ(r["opened"], (nlohmann::json{false, false}));
  EXPECT_EQ(other.requests(), 0);  // refused before anything was fetched
}

TEST_F(BridgeProbe, APlugInThatCannotStartIsABuildFailure) {
  ChildProcess probe((binary_dir() / "tests/platform/frame/linux/qm_frame_probe").string(),
                     {{"QM_PROBE_FAILING_PLUGIN", "1"}, {"HOME", home_.string()}, {"NO_AT_BRIDGE", "1"}},
                     err());
  EXPECT_EQ(probe.wait(), std::optional<int>(101));
  EXPECT_TRUE(has_line_starting_with(read_text(err()), "Unable to start QM Agent: ")) << read_text(err());
}

TEST_F(BridgeProbe, AFailedContextEndsWith101WithoutAWindow) {
  ChildProcess probe((binary_dir() / "tests/platform/frame/linux/qm_frame_probe").string(),
                     {{"QM_PROBE_FAILING_CONTEXT", "1"}, {"HOME", home_.string()}, {"NO_AT_BRIDGE", "1"}},
                     err());
  EXPECT_EQ(probe.wait(), std::optional<int>(101));
  const std::string text = read_text(err());
  EXPECT_NE(text.find("probe context refuses to build"), std::string::npos) << text;
  EXPECT_NE(text.find("the generated application context failed during its creation"), std::string::npos)
      << text;
  EXPECT_EQ(shell("xdotool search --name '^QM Agent$' 2>/dev/null"), "");
}

// JSON lines of a file once it holds `count` complete ones (safety limit).
std::vector<nlohmann::json> wait_for_lines(const fs::path& file, std::size_t count) {
  std::vector<nlohmann::json> lines;
  for (int i = 0; i < 1500 && lines.size() < count; ++i) {
    if (i) std::this_thread::sleep_for(20ms);
    lines.clear();
    std::istringstream in(read_text(file.string()));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 1500; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The restart and clean-up tests look for every process left behind. Without a session
// bus the toolkit would start one of its own for the display (it ends with the display),
// so these probes get an address that leads nowhere.
class LifecycleProbe : public BridgeProbe {
 protected:
  std::map<std::string, std::optional<std::string>> env() const {
    auto e = BridgeProbe::env();
    e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_ / "no-session-bus").string();
    return e;
  }
};

TEST_F(LifecycleProbe, RestartFromAWorkerEndsTheProcessWithZeroAndStartsTheProgramAgain) {
  OrphanCollector orphans;
  const fs::path starts = home_ / "starts.jsonl", report = home_ / "report.json";
  auto e = env();
  e["QM_PROBE_THEN"] = "restart";
  e["QM_PROBE_STARTS"] = starts.string();
  e["QM_PROBE_REPORT"] = report.string();
  const std::string program = (binary_dir() / "tests/platform/frame/linux/qm_frame_probe").string();
  const std::vector<std::string> args{"--flag", "带 空格 的参数", "", "last"};
  ChildProcess probe(program, e, err(), args);
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.wait(), std::optional<int>(0)) << read_text(err());

  const auto lines = wait_for_lines(starts, 2);
  ASSERT_EQ(lines.size(), 2u) << read_text(err());
  nlohmann::json expected_argv = nlohmann::json::array({program});
  for (const auto& a : args) expected_argv.push_back(a);
  EXPECT_EQ(lines[0]["pid"], probe.pid());
  EXPECT_EQ(lines[0]["argv"], expected_argv);
  const pid_t restarted = lines[1]["pid"].get<pid_t>();
  EXPECT_NE(restarted, probe.pid());
  EXPECT_EQ(lines[1]["exe"], lines[0]["exe"]);
  EXPECT_EQ(lines[1]["argv"], expected_argv);

  // The new instance runs its page to the end and exits normally.
  EXPECT_EQ(orphans.wait(restarted), std::optional<int>(0)) << read_text(err());
  const nlohmann::json r = nlohmann::json::parse(read_text(report.string()), nullptr, false);
  ASSERT_TRUE(r.is_object()) << read_text(err());
  EXPECT_EQ(r["pid"], restarted);
  EXPECT_EQ(r["echo"], (nlohmann::json{{"ok", true}, {"value", {{"echo", "你好"}}}}));
  EXPECT_EQ(orphans.collect_all(), std::vector<std::string>{});
}

// An update replaces the program's file while it runs; the restart starts the new file.
TEST_F(LifecycleProbe, RestartStartsTheProgramFileEvenAfterItWasReplaced) {
  OrphanCollector orphans;
  const fs::path starts = home_ / "starts.jsonl", signals = home_ / "signals", bin = home_ / "bin";
  fs::create_directories(signals);
  fs::create_directories(bin);
  const fs::path program = bin / "qm_frame_probe";
  fs::copy_file(binary_dir() / "tests/platform/frame/linux/qm_frame_probe", program);
  auto e = env();
  e["QM_PROBE_THEN"] = "restart";
  e["QM_PROBE_STARTS"] = starts.string();
  e["QM_PROBE_SIGNALS"] = signals.string();
  e["QM_PROBE_REPORT"] = (home_ / "report.json").string();
  ChildProcess probe(program.string(), e, err(), {"--flag"});
  ASSERT_TRUE(probe.started());
  // The page has reported, so the frame runs; the probe now waits for the go-ahead.
  ASSERT_TRUE(wait_for_file(home_ / "report.json")) << read_text(err());

  // Replaced the way installers do it: a new file renamed over the old one.
  fs::copy_file(binary_dir() / "tests/platform/frame/linux/qm_frame_probe", bin / "new-probe");
  fs::rename(bin / "new-probe", program);
  std::ofstream(signals / "restart") << "go";
  EXPECT_EQ(probe.wait(), std::optional<int>(0)) << read_text(err());

  const auto lines = wait_for_lines(starts, 2);
  ASSERT_EQ(lines.size(), 2u) << read_text(err());
  EXPECT_EQ(lines[0]["exe"], program.string());
  EXPECT_EQ(lines[1]["exe"], program.string());  // not the removed file
  EXPECT_EQ(lines[1]["argv"], (nlohmann::json{program.string(), "--flag"}));
  EXPECT_EQ(orphans.wait(lines[1]["pid"].get<pid_t>()), std::optional<int>(0)) << read_text(err());
  EXPECT_EQ(orphans.collect_all(), std::vector<std::string>{});
}

// The updater runs the clean-up before it starts an installer; when the installer cannot be
// started the program runs on, so the clean-up leaves the window, its page and the loop working.
TEST_F(LifecycleProbe, CleanUpFromAWorkerLeavesTheWindowThePageAndTheLoopWorking) {
  OrphanCollector orphans;
  const fs::path signals = home_ / "signals";
  fs::create_directories(signals);
  auto e = env();
  e["QM_PROBE_THEN"] = "cleanup";
  e["QM_PROBE_SIGNALS"] = signals.string();
  e["QM_PROBE_REPORT"] = (home_ / "report.json").string();
  ChildProcess probe((binary_dir() / "tests/platform/frame/linux/qm_frame_probe").string(), e, err());
  ASSERT_TRUE(probe.started());
  const std::string id = find_window("QM Agent", probe.pid());
  ASSERT_FALSE(id.empty()) << read_text(err());

  std::ofstream(signals / "clean") << "go";
  ASSERT_TRUE(wait_for_file(signals / "cleaned")) << read_text(err());
  // After the clean-up the page still calls commands and gets their answers.
  ASSERT_TRUE(wait_for_file(signals / "again.json")) << read_text(err());
  EXPECT_EQ(nlohmann::json::parse(read_text((signals / "again.json").string()), nullptr, false),
            (nlohmann::json{{"ok", true}, {"value", {{"echo", "again"}}}}));
  EXPECT_EQ(find_window("QM Agent", probe.pid()), id);
  EXPECT_NE(shell("xwininfo -id " + id).find("Map State: IsViewable"), std::string::npos);

  // Closing the window still ends the loop, with 0.
  shell((binary_dir() / "tests/platform/frame/linux/qm_x11_close").string() + " " + id);
  EXPECT_EQ(probe.wait(), std::optional<int>(0)) << read_text(err());
  EXPECT_EQ(orphans.collect_all(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm::frame_test

// qm-agent.exe on a machine without a WebView2 runtime (Wine has none): the "Error" task
// dialog first, then "Failed to setup app: ..." on standard error, exit code 101 and no window.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/deadline_poll.h"
#include "platform/win32/utf16.h"
#include "support/win32_test_support.h"

namespace {

using namespace qm::win32_testing;
using qm::platform::win32::to_utf8_lenient;

std::wstring class_of(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

std::wstring text_of(HWND hwnd) {
  const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcslen(text.c_str()));
  return text;
}

std::vector<HWND> top_windows_of(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->process) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A program started with standard output and error going to a file; ended if still running.
class Started {
 public:
  explicit Started(const fs::path& program) : err_path_(dir_.path() / "stderr.txt") {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE err = CreateFileW(err_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                             0, nullptr);
    if (err == INVALID_HANDLE_VALUE) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    startup.hStdOutput = err;
    std::wstring line = L"\"" + program.wstring() + L"\"";
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info_))
      info_ = PROCESS_INFORMATION{};
    CloseHandle(err);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!info_.hProcess) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool running() const { return info_.hProcess != nullptr; }
  HANDLE process() const { return info_.hProcess; }
  DWORD id() const { return info_.dwProcessId; }
  // The exit code, once it has ended within a minute.
  std::optional<DWORD> exit_code() const {
    if (WaitForSingleObject(info_.hProcess, 60000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  std::string standard_error() const { return read_file(err_path_).value_or(""); }

 private:
  TempDir dir_;
  fs::path err_path_;
  PROCESS_INFORMATION info_{};
};

// The "Error" dialog of a running program, found by its title and the dialog class; none once
// the program has ended without one.
HWND error_dialog_of(const Started& program) {
  return qm::poll_until_deadline(
      qm::PollClock::system(), std::chrono::seconds(60), std::chrono::milliseconds(50),
      [&]() -> std::optional<HWND> {
        if (WaitForSingleObject(program.process(), 0) == WAIT_OBJECT_0) return HWND{nullptr};
        for (HWND hwnd : top_windows_of(program.id()))
          if (IsWindowVisible(hwnd) && class_of(hwnd) == L"#32770" && text_of(hwnd) == L"Error") return hwnd;
        return std::nullopt;
      },
      [] { return HWND{nullptr}; });
}

TEST(AgentWithoutRuntime, ShowsTheErrorDialogThenEndsWith101AndNoWindow) {
  Started agent{fs::path(QM_AGENT_EXE)};
  ASSERT_TRUE(agent.running());
  const PROCESS_INFORMATION info{agent.process(), nullptr, agent.id(), 0};

  // The dialog, and the only window of the process.
  const HWND dialog = error_dialog_of(agent);
  ASSERT_NE(dialog, nullptr) << "no \"Error\" dialog; standard error: " << agent.standard_error();
  for (HWND hwnd : top_windows_of(info.dwProcessId)) EXPECT_NE(class_of(hwnd), L"QmAgentWindow");

  // Error icon, the text with its link, and OK.
  HWND ok = nullptr;
  HICON icon = nullptr;
  std::wstring texts;
  for (HWND child : children_of(dialog)) {
    const std::wstring kind = class_of(child);
    if (kind == L"Button" && GetDlgCtrlID(child) == IDOK) ok = child;
    if (kind == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    texts += kind + L": " + text_of(child) + L"\n";
  }
  const std::string all = to_utf8_lenient(texts.c_str());
  EXPECT_NE(all.find("No WebView2 runtime was found"), std::string::npos) << all;
  EXPECT_NE(all.find("another user account"), std::string::npos) << all;
  EXPECT_NE(all.find("SysLink: "), std::string::npos) << all;
  EXPECT_NE(all.find("https://developer.microsoft.com/microsoft-edge/webview2#download-section"),
            std::string::npos)
      << all;
  EXPECT_NE(icon, nullptr) << all;
  ASSERT_NE(ok, nullptr) << all;

  SendMessageW(ok, BM_CLICK, 0, 0);
  EXPECT_EQ(agent.exit_code(), 101u);
  const std::string err_text = agent.standard_error();
  EXPECT_NE(err_text.find("Failed to setup app: no WebView2 runtime is installed"), std::string::npos)
      << err_text;
  EXPECT_TRUE(top_windows_of(info.dwProcessId).empty());
}

// The runtime's registry entries in the user's hive, removed again at the end.
class UserRuntimeEntries {
 public:
  UserRuntimeEntries(const std::wstring& version, const fs::path& folder) {
    set(kClients, L"pv", version);
    set(kClientState, L"EBWebView", folder.wstring());
  }
  UserRuntimeEntries(const UserRuntimeEntries&) = delete;
  UserRuntimeEntries& operator=(const UserRuntimeEntries&) = delete;
  ~UserRuntimeEntries() {
    RegDeleteKeyW(HKEY_CURRENT_USER, kClients);
    RegDeleteKeyW(HKEY_CURRENT_USER, kClientState);
  }

 private:
  static constexpr const wchar_t* kClients =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr const wchar_t* kClientState =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static void set(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
};

// The stand-in client library installed as this user's runtime, writing what it sees to a log.
class StandInRuntime {
 public:
  StandInRuntime()
      : folder_(copy_library(dir_.path())),
        entries_(L"120.0.2210.91", folder_),
        log_env_(L"QM_STAND_IN_LOG", log_path().wstring()) {}
  fs::path log_path() const { return dir_.path() / "stand-in.log"; }
  std::string log() const { return read_file(log_path()).value_or(""); }

 private:
  static fs::path copy_library(const fs::path& root) {
    const fs::path version_folder = root / "120.0.2210.91";
    fs::create_directories(version_folder / "EBWebView" / "x64");
    fs::copy_file(fs::path(QM_STAND_IN_RUNTIME),
                  version_folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    return version_folder;
  }
  TempDir dir_;
  fs::path folder_;
  UserRuntimeEntries entries_;
  ScopedEnv log_env_;
};

// With a runtime (the stand-in client library installed for this user), the real program opens
// its window and web view, serves its page, answers page calls, and ends with 0 when closed.
TEST(AgentWithStandInRuntime, OpensTheWindowServesThePageAndEndsWithZeroWhenClosed) {
  StandInRuntime runtime;
  const fs::path log_path = runtime.log_path();

  Started agent{fs::path(QM_AGENT_EXE)};
  ASSERT_TRUE(agent.running());
  // The web messages the program posted to the page.
  const auto posted = [&] {
    std::vector<nlohmann::json> messages;
    for (const std::string& line : lines_of(read_file(log_path).value_or("")))
      if (line.rfind("posted ", 0) == 0)
        messages.push_back(nlohmann::json::parse(line.substr(7), nullptr, false));
    return messages;
  };
  const auto answer = [](int id, bool ok, nlohmann::json value) {
    return nlohmann::json{{"bridge", "answer"}, {"args", {id, ok, std::move(value)}}};
  };
  const bool played = qm::poll_until_deadline(
      qm::PollClock::system(), std::chrono::seconds(60), std::chrono::milliseconds(50),
      [&]() -> std::optional<bool> {
        if (WaitForSingleObject(agent.process(), 0) == WAIT_OBJECT_0) return false;
        if (posted().size() >= 3) return true;
        return std::nullopt;
      },
      [] { return false; });
  const std::string log = read_file(log_path).value_or("");
  ASSERT_TRUE(played) << log << "\nstandard error: " << agent.standard_error();

  EXPECT_NE(log.find("create first=1 kind=0 folder="), std::string::npos) << log;
  EXPECT_NE(log.find("\\com.quillmote.ai-assistant options=none\n"), std::string::npos) << log;
  EXPECT_NE(log.find("handler answers its interface"), std::string::npos) << log;
  EXPECT_NE(log.find("controller parent=QmAgentWindow"), std::string::npos) << log;
  EXPECT_NE(log.find("navigate http://qm.localhost/\n"), std::string::npos) << log;
  EXPECT_NE(log.find("response 200 Content-Type: text/html csp"), std::string::npos) << log;
  // The listen call is answered with its listener id; the emission is refused; a command the
  // program does not have is not found.
  EXPECT_EQ(posted(),
            (std::vector<nlohmann::json>{
                answer(1, true, 1),
                answer(2, false, "plugin:event|emit not allowed by the permissions granted to this page"),
                answer(3, false, "Command probe not found")}))
      << log;

  HWND window = nullptr;
  for (HWND hwnd : top_windows_of(agent.id())) {
    EXPECT_FALSE(class_of(hwnd) == L"#32770" && text_of(hwnd) == L"Error");
    if (class_of(hwnd) == L"QmAgentWindow") window = hwnd;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(text_of(window), L"QM Agent");
  EXPECT_TRUE(IsWindowVisible(window));

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(agent.exit_code(), 0u) << agent.standard_error();
  EXPECT_NE(read_file(log_path).value_or("").find("closed\n"), std::string::npos);
}

// A restart asked from a worker thread: the windows are cleaned up, the program's file starts
// again with the same command line, and the first process ends with 0; the second then exits
// with 0 on request.
TEST(AgentWithStandInRuntime, RestartStartsTheProgramAgainAfterCleanUp) {
  StandInRuntime runtime;
  TempDir dir;
  const fs::path starts_path = dir.path() / "starts.txt";
  ScopedEnv starts_env(L"QM_PROBE_STARTS", starts_path.wstring());
  Started first{fs::path(QM_LIFECYCLE_PROBE)};
  ASSERT_TRUE(first.running());
  EXPECT_EQ(first.exit_code(), 0u) << first.standard_error() << runtime.log();

  const auto starts = qm::poll_until_deadline(
      qm::PollClock::system(), std::chrono::seconds(60), std::chrono::milliseconds(50),
      [&]() -> std::optional<std::vector<std::string>> {
        auto lines = lines_of(read_file(starts_path).value_or(""));
        if (lines.size() >= 2) return lines;
        return std::nullopt;
      },
      [&] { return lines_of(read_file(starts_path).value_or("")); });
  ASSERT_EQ(starts.size(), 2u) << runtime.log();
  const auto pid_of = [](const std::string& line) { return static_cast<DWORD>(std::stoul(line)); };
  const auto command_of = [](const std::string& line) { return line.substr(line.find(' ') + 1); };
  EXPECT_EQ(pid_of(starts[0]), first.id());
  EXPECT_EQ(command_of(starts[1]), command_of(starts[0]));

  HANDLE second = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_of(starts[1]));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(second, &code);
  CloseHandle(second);
  EXPECT_EQ(code, 0u);
  // Each process closed its web view before it ended.
  const auto log_lines = lines_of(runtime.log());
  EXPECT_EQ(std::count(log_lines.begin(), log_lines.end(), "closed"), 2) << runtime.log();
}

// Only a runtime that is not there shows the missing-runtime dialog. A runtime that is installed
// but does not start (its data folder refused, the disk full, ...) ends like any window that
// cannot be made: "Failed to setup app: " with the cause, exit code 101, no window left.
TEST(AgentWithStandInRuntime, OnlyAMissingRuntimeShowsTheMissingRuntimeDialog) {
  const struct {
    const wchar_t* failure;
    bool dialog;
    const char* cause;
  } cases[] = {
      // Not found, and uninstalled while in use: the runtime is not there.
      {L"completion:80070002", true, "the WebView2 runtime did not start (0x80070002)"},
      {L"completion:8007064E", true, "the WebView2 runtime did not start (0x8007064E)"},
      {L"call:80070002", true, "the WebView2 runtime cannot be started (0x80070002)"},
      // Access denied (the data folder), disk full, a file in the data folder's place, any failure.
      {L"completion:80070005", false, "the WebView2 runtime did not start (0x80070005)"},
      {L"completion:80070070", false, "the WebView2 runtime did not start (0x80070070)"},
      {L"completion:80070050", false, "the WebView2 runtime did not start (0x80070050)"},
      {L"call:80004005", false, "the WebView2 runtime cannot be started (0x80004005)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8_lenient(c.failure));
    StandInRuntime runtime;
    ScopedEnv failure(L"QM_STAND_IN_FAIL", std::wstring(c.failure));
    Started agent{fs::path(QM_AGENT_EXE)};
    ASSERT_TRUE(agent.running());
    const HWND dialog = error_dialog_of(agent);
    EXPECT_EQ(dialog != nullptr, c.dialog);
    if (dialog)
      for (HWND child : children_of(dialog))
        if (class_of(child) == L"Button" && GetDlgCtrlID(child) == IDOK) SendMessageW(child, BM_CLICK, 0, 0);
    EXPECT_EQ(agent.exit_code(), 101u);
    EXPECT_NE(agent.standard_error().find(std::string("Failed to setup app: ") + c.cause), std::string::npos)
        << agent.standard_error();
    EXPECT_TRUE(top_windows_of(agent.id()).empty());
  }
}

// The updater runs the clean-up before it starts an installer; when the installer cannot be
// started the program runs on: after the clean-up the window is still there, its page still
// gets events and answers, and closing the window still ends the process with 0.
TEST(AgentWithStandInRuntime, CleanUpLeavesTheWindowThePageAndTheLoopWorking) {
  StandInRuntime runtime;
  ScopedEnv then_env(L"QM_PROBE_THEN", L"cleanup");
  Started probe{fs::path(QM_LIFECYCLE_PROBE)};
  ASSERT_TRUE(probe.running());
  const std::string after_cleanup = R"(posted {"bridge":"answer","args":[4, true, "still here"]})";
  const bool answered = qm::poll_until_deadline(
      qm::PollClock::system(), std::chrono::seconds(60), std::chrono::milliseconds(50),
      [&]() -> std::optional<bool> {
        if (WaitForSingleObject(probe.process(), 0) == WAIT_OBJECT_0) return false;
        const auto lines = lines_of(runtime.log());
        if (std::find(lines.begin(), lines.end(), after_cleanup) != lines.end()) return true;
        return std::nullopt;
      },
      [] { return false; });
  ASSERT_TRUE(answered) << runtime.log() << "\nstandard error: " << probe.standard_error();
  EXPECT_NE(runtime.log().find(R"(posted {"bridge":"event","args":[4, {"event":"setup-progress")"),
            std::string::npos)
      << runtime.log();
  EXPECT_EQ(runtime.log().find("closed"), std::string::npos) << runtime.log();

  HWND window = nullptr;
  for (HWND hwnd : top_windows_of(probe.id()))
    if (class_of(hwnd) == L"QmAgentWindow") window = hwnd;
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(probe.exit_code(), 0u) << probe.standard_error();
  EXPECT_NE(runtime.log().find("closed\n"), std::string::npos) << runtime.log();
}

// A frame build that fails (here a plug-in) ends as on Linux: the diagnostic description after
// "Unable to start QM Agent: ", exit code 101, and no window or dialog at any time.
TEST(AgentFrameBuildFailure, EndsWith101WithoutAnyWindow) {
  Started probe{fs::path(QM_FAILING_PLUGIN_PROBE)};
  ASSERT_TRUE(probe.running());
  EXPECT_EQ(probe.exit_code(), 101u);
  EXPECT_NE(
      probe.standard_error().find(
          "Unable to start QM Agent: plug-in error: \"refusing\" failed to initialise: refused by the probe"),
      std::string::npos)
      << probe.standard_error();
  EXPECT_TRUE(top_windows_of(probe.id()).empty());
}

}  // namespace

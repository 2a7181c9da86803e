// Stands in for Windows PowerShell and for Explorer in the launch tests, on Linux and under
// Wine alike. Installed under a temporary Windows directory as
// "System32/WindowsPowerShell/v1.0/powershell.exe" and as "explorer.exe".
//
// Its state lives in the folder named by QM_FAKE_WINDOWS_STATE:
//   calls.log          one line per call, appended: "powershell <check>" or "explorer <args>"
//                      (arguments separated by a tab)
//   <check>.answers    the exit codes of the PowerShell check <check>, one a line; each call
//                      takes the first line, the last line answers every later call
// The checks are told apart by the whole script text: codex-running, codex-window,
// cc-switch-running and codex-package; any other text is "unknown" and ends with 3. A check
// without an answers file answers "not found" (1), except codex-window, which answers 0.
// Explorer records its arguments and ends with 1, as the real one does after handing over.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kCodexRunning =
    "$p=Get-Process -Name ChatGPT,Codex -ErrorAction SilentlyContinue | Where-Object { $_.Path -like "
    "'*OpenAI.Codex*' }; if($p){exit 0}; exit 1";
constexpr std::string_view kCodexWindow =
    "$session=[System.Diagnostics.Process]::GetCurrentProcess().SessionId; $p=Get-Process -Name "
    "ChatGPT,Codex -ErrorAction SilentlyContinue | Where-Object { $_.SessionId -eq $session -and "
    "$_.Path -like '*OpenAI.Codex*' -and $_.MainWindowHandle -ne 0 }; if($p){exit 0}; exit 1";
constexpr std::string_view kCcSwitchRunning =
    "if(Get-Process -Name CC-Switch -ErrorAction SilentlyContinue){exit 0}; exit 1";
constexpr std::string_view kCodexPackage =
    "$ErrorActionPreference='Stop'; try { if(Get-AppxPackage -Name OpenAI.Codex){exit 0}; exit 1 } "
    "catch { exit 2 }";

std::string check_name(std::string_view script) {
  if (script == kCodexRunning) return "codex-running";
  if (script == kCodexWindow) return "codex-window";
  if (script == kCcSwitchRunning) return "cc-switch-running";
  if (script == kCodexPackage) return "codex-package";
  return "unknown";
}

void append_line(const std::string& path, const std::string& line) {
  if (FILE* out = std::fopen(path.c_str(), "ab")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

// Takes the next answer of the check; the last one stays for later calls.
int next_answer(const std::string& path, int fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  in.close();
  if (lines.empty()) return fallback;
  const int answer = std::atoi(lines.front().c_str());
  if (lines.size() > 1) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << "\n";
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const char* state = std::getenv("QM_FAKE_WINDOWS_STATE");
  if (state == nullptr) return 3;  // outside a test: answer nothing, write nothing
  const std::string folder = state;
  const std::string log = folder + "/calls.log";

  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string* script = nullptr;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-Command") script = &args[i + 1];
  }
  if (script == nullptr) {
    std::ostringstream line;
    line << "explorer";
    for (std::size_t i = 0; i < args.size(); ++i) line << (i == 0 ? " " : "\t") << args[i];
    append_line(log, line.str());
    return 1;
  }

  const std::string check = check_name(*script);
  append_line(log, "powershell " + check);
  if (check == "unknown") return 3;
  return next_answer(folder + "/" + check + ".answers", check == "codex-window" ? 0 : 1);
}

// Windows: the installer is started through the shell's "open" verb with a normal window.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/shell/shell.h"
#include "platform/win32/utf16.h"

namespace qm::platform::shell {
namespace {

// The conversion is lenient, since no error flag is passed; if it fails, n is 0 and the result is
// empty.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Unpaired surrogates become U+FFFD.
std::string narrow(const wchar_t* text) {
  // Length -1 makes n include the terminator. So n <= 1 means an empty or unconvertible text, and
  // the final resize drops the terminator.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

class WindowsShell : public Shell {
 public:
  bool open(const std::string& program, const std::string& parameters) override {
    std::wstring file = widen(program);
    std::wstring params = widen(parameters);
    HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW);
    // ShellExecuteW reports success with a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
};

}  // namespace

Shell& system_shell() {
  static WindowsShell shell;
  return shell;
}

std::optional<std::filesystem::path> current_executable() {
  // A result equal to the buffer size means the path was cut off. The buffer is then doubled (260,
  // 520, …) until the path fits, giving up once the buffer reaches 32768 characters.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// This uses the strict conversion, so text that is not valid UTF-16 gives nothing.
std::optional<std::string> current_command_line() { return win32::to_utf8(GetCommandLineW()); }

std::vector<std::string> current_process_arguments() {
  int count = 0;
  // argv[0] is the program path and is skipped. The array comes from a single allocation and is
  // released with LocalFree once the arguments have been converted.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace qm::platform::shell

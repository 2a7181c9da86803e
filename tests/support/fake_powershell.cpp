// Stands in for powershell.exe (and for an installer started through the shell) in the tests:
// records what it was given and how it was started into the file named by QM_FAKE_RECORD,
// then acts on the script text after "-Command":
//   "exit <n>"  ends with code n;   "hang"  waits until it is ended;
//   "flood"     writes 4 MiB to standard output, then ends with 0;
//   anything else ends with 0.
// Record: one line per argument (UTF-8), then "stdout=<type>" (the file type of standard
// output), then "pid=<process id>".

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(argv[i]));
  LocalFree(argv);

  wchar_t record_path[32768];
  if (GetEnvironmentVariableW(L"QM_FAKE_RECORD", record_path, 32768) > 0) {
    std::string text;
    for (const std::string& a : args) text += a + "\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD type = (out == nullptr || out == INVALID_HANDLE_VALUE) ? 0xFFFFFFFF : GetFileType(out);
    text += "stdout=" + std::to_string(type) + "\n";
    text += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    // Written under a temporary name and renamed, so a reader never sees half a record.
    std::wstring temp = std::wstring(record_path) + L".part";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      CloseHandle(file);
      MoveFileExW(temp.c_str(), record_path, MOVEFILE_REPLACE_EXISTING);
    }
  }

  std::string script;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-Command") script = args[i + 1];
  }
  if (script.rfind("exit ", 0) == 0) return std::atoi(script.c_str() + 5);
  if (script == "hang") {
    Sleep(INFINITE);
    return 0;
  }
  if (script == "flood") {
    std::string block(65536, 'x');
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (int i = 0; i < 64; ++i) {
      DWORD written = 0;
      if (!WriteFile(out, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) return 3;
    }
    return 0;
  }
  return 0;
}

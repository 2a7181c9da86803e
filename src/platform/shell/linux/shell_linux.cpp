// Linux: the installer file is started as a program in a session of its own, so it
// outlives the application and its terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/environment/environment.h"
#include "platform/process/child_process.h"
#include "platform/shell/shell.h"

namespace qm::platform::shell {
namespace {

// A name containing '/' is returned unchecked. Otherwise each PATH entry is tried in order, and
// the first regular file this process may execute wins. When PATH is unset, a fixed list is
// searched instead.
std::optional<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  std::string dirs = environment::read_native("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  // The loop runs while start <= size, so a trailing or doubled colon still yields an empty entry,
  // searched as ".". For example, "/usr/bin:" tries "/usr/bin" and then ".".
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

class LinuxShell : public Shell {
 public:
  // Gives false when the program cannot be found on PATH. The parameters are split by the Windows
  // rules, so callers pass the same text on both systems. Output streams are inherited, and the
  // new session lets the child outlive this process and its terminal.
  bool open(const std::string& program, const std::string& parameters) override {
    std::optional<std::string> resolved = resolve_program(program);
    if (!resolved) return false;
    process::ProcessCommand command;
    command.program = std::move(*resolved);
    command.arguments = split_command_line(parameters);
    command.streams = process::Streams::kInheritOutput;
    command.group = process::Group::kNewSession;
    return process::start_detached(command);
  }
};

}  // namespace

Shell& system_shell() {
  static LinuxShell shell;
  return shell;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// Linux has no single command-line text to hand over, so this is always nothing.
std::optional<std::string> current_command_line() { return std::nullopt; }

std::vector<std::string> current_process_arguments() {
  // The file holds each argument followed by a NUL. Splitting on NUL therefore gives "a\0b\0" as a
  // and b, with no empty last element, because start then equals the size. An unreadable file
  // gives no arguments.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Element 0 is the program path, which is excluded here.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace qm::platform::shell

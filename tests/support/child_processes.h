#pragma once
// This process's children as /proc lists them (POSIX tests).
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qm::testing {

struct ChildEntry {
  pid_t pid = 0;
  std::string name;  // the command name the kernel keeps (at most 15 bytes)
  char state = 0;    // 'Z' for a zombie not yet collected
};

// Every child of this process, zombies included.
inline std::vector<ChildEntry> child_processes() {
  std::vector<ChildEntry> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state parent ...": the name may hold spaces and parentheses, so it ends at the
    // last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent) || parent != getpid()) continue;
    found.push_back(ChildEntry{static_cast<pid_t>(std::stoi(id)), stat.substr(open + 1, close - open - 1), state});
  }
  return found;
}

}  // namespace qm::testing

#include "updates/installer_command.h"

namespace qm::updates {
namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string escape_launch_argument(std::string_view argument) {
  std::string arg = to_valid_utf8(argument);
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find(' ') == std::string::npos && arg.find('"') == std::string::npos) return arg;
  arg = replace_all(std::move(arg), "\"", "\"\"\"\"");
  std::size_t eq = arg.find('=');
  if (arg.front() == '-' && eq != std::string::npos)
    return arg.substr(0, eq + 1) + "\"\"" + arg.substr(eq + 1) + "\"\"";
  return "\"\"" + arg + "\"\"";
}

InstallerCommand build_installer_command(InstallerKind kind, const std::string& installer_path,
                                         InstallMode mode, const std::vector<std::string>& process_arguments,
                                         const std::optional<std::string>& system_root) {
  std::vector<std::string> parts;
  InstallerCommand command;
  if (kind == InstallerKind::Nsis) {
    command.program = installer_path;
    if (mode == InstallMode::Passive) parts.emplace_back("/P");
    if (mode == InstallMode::Quiet) parts.emplace_back("/S");
    parts.emplace_back("/UPDATE");
    if (mode != InstallMode::BasicUi) parts.emplace_back("/R");
    parts.emplace_back("/ARGS");
    for (const auto& arg : process_arguments) parts.push_back(arg);
  } else {
    bool root_usable = system_root && to_valid_utf8(*system_root) == *system_root;
    command.program = root_usable ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
    parts.emplace_back("/i");
    parts.push_back("\"" + installer_path + "\"");
    switch (mode) {
      case InstallMode::BasicUi:
        parts.emplace_back("/qb+");
        break;
      case InstallMode::Quiet:
        parts.emplace_back("/quiet");
        break;
      case InstallMode::Passive:
        parts.emplace_back("/passive");
        break;
    }
    parts.emplace_back("/promptrestart");
    parts.emplace_back("AUTOLAUNCHAPP=True");
    std::string launch = "LAUNCHAPPARGS=\"";
    for (std::size_t i = 0; i < process_arguments.size(); ++i) {
      if (i > 0) launch += ' ';
      launch += escape_launch_argument(process_arguments[i]);
    }
    launch += '"';
    parts.push_back(std::move(launch));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) command.parameters += ' ';
    command.parameters += parts[i];
  }
  return command;
}

}  // namespace qm::updates

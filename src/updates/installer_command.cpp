/*
 * Builds the program path and the parameter string that start a Windows update installer, for NSIS
 * or MSI. Both branches collect parts and join them with single spaces at the end. The NSIS branch
 * passes the process arguments unchanged after /ARGS. The MSI branch packs them into one quoted
 * LAUNCHAPPARGS property, escaping each with escape_launch_argument.
 */
#include "updates/installer_command.h"

#include "common/unicode.h"

namespace qm::updates {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Moving past the inserted text stops it from being searched again; replacing one quote with
    // four would otherwise loop forever.
    pos += to.size();
  }
  return text;
}

}  // namespace

namespace detail {

std::string escape_launch_argument(std::string_view argument) {
  std::string arg = unicode::to_valid_utf8(argument);
  // An empty argument still takes a place in the list, written as a quoted empty value.
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find(' ') == std::string::npos && arg.find('"') == std::string::npos) return arg;
  // Only a space or a quote forces quoting. Each inner quote becomes four quotes, twice the
  // doubled pair used for the outer wrapping.
  arg = replace_all(std::move(arg), "\"", "\"\"\"\"");
  std::size_t eq = arg.find('=');
  // Example: --name=a b becomes --name=""a b"", quoting only the part after the first '='. A plain
  // a b becomes ""a b"".
  if (arg.front() == '-' && eq != std::string::npos)
    return arg.substr(0, eq + 1) + "\"\"" + arg.substr(eq + 1) + "\"\"";
  return "\"\"" + arg + "\"\"";
}

}  // namespace detail

InstallerCommand build_installer_command(InstallerKind kind, const std::string& installer_path,
                                         InstallMode mode, const std::vector<std::string>& process_arguments,
                                         const std::optional<std::string>& system_root) {
  std::vector<std::string> parts;
  InstallerCommand command;
  if (kind == InstallerKind::kNsis) {
    command.program = installer_path;
    // Quiet mode gives /S /UPDATE /R /ARGS followed by the arguments; basic UI gives /UPDATE /ARGS
    // without /R.
    if (mode == InstallMode::kPassive) parts.emplace_back("/P");
    if (mode == InstallMode::kQuiet) parts.emplace_back("/S");
    parts.emplace_back("/UPDATE");
    if (mode != InstallMode::kBasicUi) parts.emplace_back("/R");
    parts.emplace_back("/ARGS");
    for (const auto& arg : process_arguments) parts.push_back(arg);
  } else {
    // A SYSTEMROOT that is not valid UTF-8 is ignored, and the bare program name msiexec.exe is
    // used instead.
    bool root_usable = system_root && unicode::is_valid_utf8(*system_root);
    command.program = root_usable ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
    parts.emplace_back("/i");
    parts.push_back("\"" + installer_path + "\"");
    switch (mode) {
      case InstallMode::kBasicUi:
        parts.emplace_back("/qb+");
        break;
      case InstallMode::kQuiet:
        parts.emplace_back("/quiet");
        break;
      case InstallMode::kPassive:
        parts.emplace_back("/passive");
        break;
    }
    parts.emplace_back("/promptrestart");
    parts.emplace_back("AUTOLAUNCHAPP=True");
    std::string launch = "LAUNCHAPPARGS=\"";
    // Example: the arguments --x=a b and c give LAUNCHAPPARGS="--x=""a b"" c"; no arguments give
    // LAUNCHAPPARGS="".
    for (std::size_t i = 0; i < process_arguments.size(); ++i) {
      if (i > 0) launch += ' ';
      launch += detail::escape_launch_argument(process_arguments[i]);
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

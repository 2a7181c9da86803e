/*
 * Splits one command-line text into arguments in a single left-to-right pass. It tracks two
 * things: whether the scan is inside quotes, and whether an argument has begun, so a bare "" still
 * yields an empty argument.
 */
#include "platform/shell/shell.h"

namespace qm::platform::shell {

std::vector<std::string> split_command_line(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool in_quotes = false;
  bool have_arg = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      std::size_t count = 0;
      while (i < text.size() && text[i] == '\\') ++count, ++i;
      if (i < text.size() && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(count, '\\');
      }
      have_arg = true;
      continue;
    }
    if (c == '"') {
      // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        in_quotes = !in_quotes;
        ++i;
      }
      have_arg = true;
      continue;
    }
    if ((c == ' ' || c == '\t') && !in_quotes) {
      // A run of blanks ends at most one argument, because have_arg is reset here.
      if (have_arg) args.push_back(std::move(current));
      current.clear();
      have_arg = false;
      ++i;
      continue;
    }
    current += c;
    have_arg = true;
    ++i;
  }
  if (have_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace qm::platform::shell

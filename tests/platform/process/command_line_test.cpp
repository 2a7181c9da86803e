// Windows command-line quoting, checked against how the MSVC runtime splits a line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/command_line.h"

namespace qm::platform::process {
namespace {

// One named case: the raw argument and the exact quoted text expected for it; name becomes the
// test's suffix.
struct QuoteCase {
  const char* name;
  std::string argument;
  std::string quoted;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// The argument splitting of CommandLineToArgvW / the MSVC start-up code (2008 and
// later) for everything after the program name.
std::vector<std::string> split_arguments(std::string_view line) {
  // One entry per argument; an empty or all-blank line gives none.
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string argument;
    bool in_quotes = false;
    // An argument ends at an unquoted space or tab; inside quotes blanks are kept.
    while (i < line.size() && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first because what they mean depends on whether a quote follows.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Before a quote each pair of backslashes gives one; an odd one left over escapes the
        // quote. Example: three backslashes and a quote give one backslash and a literal quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
          ++i;
        } else if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          // An unescaped quote only toggles quoting and adds no character.
          in_quotes = !in_quotes;
          ++i;
        }
      } else {
        argument.append(backslashes, '\\');
        // Stopping at an unquoted blank lets the outer loop end the argument there.
        if (i < line.size() && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) argument += line[i++];
      }
    }
    // An argument written only as "" still yields an empty entry, keeping its position.
    out.push_back(argument);
  }
}

TEST_P(QuoteTest, QuotesOneArgument) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
  // Besides matching the table, the quoted text must split back into exactly the one original
  // argument.
  EXPECT_EQ(split_arguments(c.quoted), std::vector<std::string>{c.argument});
}

// A space, tab or empty value forces quotes; a quote gets a backslash, and backslashes just before
// a quote or before the closing quote are doubled; a newline alone forces nothing.
const QuoteCase kQuoteCases[] = {
    {"Plain", "-NoLogo", "-NoLogo"},
    {"Empty", "", "\"\""},
    {"Space", "a b", "\"a b\""},
    {"Tab", "a\tb", "\"a\tb\""},
    {"OnlySpace", " ", "\" \""},
    {"SingleQuotes", "Write-Output 'a b'", "\"Write-Output 'a b'\""},
    {"QuoteWithoutSpace", "a\"b", "a\\\"b"},
    {"QuoteWithSpace", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"BackslashesInside", "C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
    {"BackslashesWithoutSpace", "C:\\dir\\", "C:\\dir\\"},
    {"TrailingBackslashQuoted", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"TrailingBackslashesQuoted", "a b\\\\", "\"a b\\\\\\\\\""},
    {"BackslashBeforeQuote", "a\\\"b", "a\\\\\\\"b"},
    {"TwoBackslashesBeforeQuoteWithSpace", "x \\\\\"y", "\"x \\\\\\\\\\\"y\""},
    {"LoneQuote", "\"", "\\\""},
    {"NewlineNotQuoted", "a\nb", "a\nb"},
    {"Unicode", "日限额 x", "\"日限额 x\""},
};

// Each instance is named after its case, so every name must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Arguments, QuoteTest, ::testing::ValuesIn(kQuoteCases),
                         [](const ::testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

TEST(CommandLineTest, ProgramIsQuotedAndArgumentsFollow) {
  std::vector<std::string> arguments = {
      "-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
      "if (Get-Process 'Codex' -ErrorAction SilentlyContinue) { exit 0 } else { exit 1 }"};
  // The program path is quoted even without spaces, and its mixed slashes are kept as written.
  auto line = windows_command_line("C:\\Windows/System32/WindowsPowerShell/v1.0/powershell.exe", arguments);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(
      *line,
      "\"C:\\Windows/System32/WindowsPowerShell/v1.0/powershell.exe\" -NoLogo -NoProfile -NonInteractive "
      "-Command \"if (Get-Process 'Codex' -ErrorAction SilentlyContinue) { exit 0 } else { exit 1 }\"");
  std::string_view rest = *line;
  // Skips the quoted program and the space after it, so only the arguments are split.
  rest.remove_prefix(rest.find("\" ") + 2);
  EXPECT_EQ(split_arguments(rest), arguments);
}

TEST(CommandLineTest, ProgramWithQuoteIsRefused) {
  // No line is made for a program whose name contains a quote.
  EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}).has_value());
}

TEST(CommandLineTest, EmptyArgumentKeepsItsPlace) {
  std::vector<std::string> arguments = {"", "x", ""};
  auto line = windows_command_line("p", arguments);
  ASSERT_TRUE(line.has_value());
  // Each empty argument becomes "" so it keeps its place; the program is quoted even when plain.
  EXPECT_EQ(*line, "\"p\" \"\" x \"\"");
}

}  // namespace
}  // namespace qm::platform::process

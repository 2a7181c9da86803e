// The Windows rules for splitting a command-line text, on every system.
#include <gtest/gtest.h>

#include "platform/shell/shell.h"

namespace qm::platform::shell {
namespace {

// Splitting uses the same backslash and quote rules as the argument quoting, whatever system the
// tests run on.
TEST(CommandLineSplit, FollowsTheWindowsRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_command_line(""), V{});
  EXPECT_EQ(split_command_line("/P /UPDATE  /R"), (V{"/P", "/UPDATE", "/R"}));
  EXPECT_EQ(split_command_line(R"(/i "C:\a b\x.msi" /passive)"), (V{"/i", R"(C:\a b\x.msi)", "/passive"}));
  // Two backslashes before a quote give one backslash and open quoting; a backslash-quote gives a
  // literal quote.
  EXPECT_EQ(split_command_line(R"(a\\"b c" d\"e)"), (V{R"(a\b c)", R"(d"e)"}));
  // Inside quotes each "" is a literal quote, and the final single quote closes quoting.
  EXPECT_EQ(split_command_line(R"(LAUNCHAPPARGS="--a ""b c"" """"")"), (V{R"(LAUNCHAPPARGS=--a "b c" "")"}));
  EXPECT_EQ(split_command_line(R"("" x)"), (V{"", "x"}));
}

}  // namespace
}  // namespace qm::platform::shell

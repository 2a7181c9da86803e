// The environment reader: unset, text and values that are not valid text, on either system.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment/environment.h"
#include "support/scoped_env.h"

namespace qm::platform::environment {
namespace {

// ScopedEnv sets or removes this variable for one scope only and then restores it.
constexpr const char* kName = "QM_ENVIRONMENT_TEST";

// A value in the system's own form: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
using Native = std::wstring;
// This is a value the system holds but that is not valid text: an unpaired surrogate on Windows,
// and bytes that are not valid UTF-8 on Linux.
const Native kNotText = std::wstring(1, static_cast<wchar_t>(0xD800));  // an unpaired surrogate
// Each char is widened to one wchar_t, which is correct only for ASCII input.
Native native(const std::string& ascii) { return Native(ascii.begin(), ascii.end()); }
#else
using Native = std::string;
const Native kNotText = "/tmp/\xFF";
Native native(const std::string& ascii) { return ascii; }
#endif

using testing::ScopedEnv;

using State = TextVariable::State;

struct Case {
  const char* name;
  std::optional<Native> value;
  State state;
  std::optional<std::string> text;
};

class EnvironmentTest : public ::testing::TestWithParam<Case> {};

// The raw value must come back exactly as it was set. The state and is_set must match the case,
// and text is compared only when the case says the value is valid text.
TEST_P(EnvironmentTest, ReadsAsTheSystemHoldsItAndAsText) {
  const Case& c = GetParam();
  ScopedEnv variable(kName, c.value);
  EXPECT_EQ(read_native(kName), c.value);
  TextVariable read_back = read(kName);
  EXPECT_EQ(read_back.state, c.state);
  EXPECT_EQ(read_back.is_set(), c.value.has_value());
  EXPECT_EQ(read_text(kName), c.text);
  if (c.text) {
    EXPECT_EQ(read_back.text, *c.text);
  }
}

// On Windows the UTF-16 value must read back as the same UTF-8 bytes that the Linux case stores
// directly. The NotText case gives kNotText with no text.
const Case kCases[] = {
    {"Unset", std::nullopt, State::kUnset, std::nullopt},
    {"Empty", native(""), State::kText, std::string()},
    {"Ascii", native("C:\\Windows"), State::kText, std::string("C:\\Windows")},
#if defined(_WIN32)
    {"Chinese", std::wstring(L"\u4E2D\u6587"), State::kText, std::string("\xE4\xB8\xAD\xE6\x96\x87")},
#else
    {"Chinese", std::string("\xE4\xB8\xAD\xE6\x96\x87"), State::kText,
     std::string("\xE4\xB8\xAD\xE6\x96\x87")},
#endif
    {"NotText", kNotText, State::kNotText, std::nullopt},
};

// The name generator turns each case name into the test's suffix, so case names must be unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Values, EnvironmentTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// An empty name, a name containing '=', and a name with an embedded zero byte read as unset; the
// third is not read as a lookup of "PATH".
TEST(EnvironmentNames, ThatCannotNameAVariableReadAsUnset) {
  EXPECT_FALSE(read_native("").has_value());
  EXPECT_FALSE(read_native("A=B").has_value());
  EXPECT_FALSE(read_native(std::string("PATH\0X", 6)).has_value());
  EXPECT_EQ(read(std::string("PATH\0X", 6)).state, State::kUnset);
}

// windows_directory returns SystemRoot as text. An empty value still counts as a value, while a
// value that is not text and an unset variable both give nullopt. Each block restores SystemRoot
// when it ends.
TEST(WindowsDirectory, IsSystemRootAsText) {
  {
    ScopedEnv root("SystemRoot", native("C:\\Windows"));
    EXPECT_EQ(windows_directory(), std::optional<std::string>("C:\\Windows"));
  }
  {
    ScopedEnv root("SystemRoot", native(""));
    EXPECT_EQ(windows_directory(), std::optional<std::string>(""));
  }
  {
    ScopedEnv root("SystemRoot", kNotText);
    EXPECT_EQ(windows_directory(), std::nullopt);
  }
  {
    ScopedEnv root("SystemRoot", std::nullopt);
    EXPECT_EQ(windows_directory(), std::nullopt);
  }
}

}  // namespace
}  // namespace qm::platform::environment

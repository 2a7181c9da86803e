// The textual path rules of both platforms, as tables.
#include "platform/files/path_rules.h"

#include <gtest/gtest.h>

namespace qm::platform::files {
namespace {

// One row per input: the path text and whether the rule under test calls it absolute.
struct AbsoluteCase {
  const char* path;
  bool absolute;
};

TEST(WindowsPathRules, Absolute) {
  const AbsoluteCase cases[] = {
      {"C:\\Users\\me", true},
      {"c:/Users/me", true},
      {"D:\\", true},
      {"D:/", true},
      {"D:", false},
      {"D:Codex", false},
      {"\\\\server\\share", true},
      {"\\\\server\\share\\folder", true},
      {"\\\\server", false},
      {"\\\\?\\C:\\Users", true},
      {"\\\\?\\UNC\\server\\share", true},
      {"\\\\.\\pipe\\name", true},
      {"\\Users\\me", false},
      {"/home/me", false},
      {"Users\\me", false},
      {"", false},
      {".codex", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path::is_absolute(c.path), c.absolute) << c.path;
  }
}

TEST(PosixPathRules, Absolute) {
  // Only a leading slash makes a POSIX path absolute: "~" is not expanded, and "C:\x" is plain
  // text here.
  const AbsoluteCase cases[] = {
      {"/", true}, {"/home/me", true}, {"//home", true}, {"home/me", false},
      {"", false}, {"./home", false},  {"C:\\x", false}, {"~/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path::is_absolute(c.path), c.absolute) << c.path;
  }
}

struct SameCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(WindowsPathRules, SamePath) {
  const SameCase cases[] = {
      {"D:/Codex/", "d:\\Codex", true},
      {"D:\\Codex", "D:\\codex", false},
      {"C:\\a\\\\b\\", "C:/a/b", true},
      {"C:\\a\\.\\b", "C:\\a\\b", true},
      {"C:\\a\\..\\b", "C:\\b", false},
      {"C:\\a\\..\\b", "c:/a/../b", true},
      {".\\a", "a", false},
      {"./a", ".\\a", true},
      {"a/./b", "a/b", true},
      {"\\\\Server\\Share\\x", "\\\\server\\share\\x", false},
      {"\\\\server\\share\\x", "\\\\server\\share/x/", true},
      {"\\\\?\\C:\\x", "C:\\x", false},
      {"C:x", "C:\\x", false},
      {"%USERPROFILE%\\.codex", "C:\\Users\\me\\.codex", false},
      {"~\\.codex", "C:\\Users\\me\\.codex", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(PosixPathRules, SamePath) {
  // The same folding with "/" only: a backslash is an ordinary character, so "/a\b" is one name,
  // ".." is not resolved, and "/" and "//" both fold to the root.
  const SameCase cases[] = {
      {"/home/me/.codex/", "/home/me/.codex", true},
      {"/home//me/./.codex", "/home/me/.codex", true},
      {"/home/me/.codex", "/home/me/.Codex", false},
      {"/home/me/../me/.codex", "/home/me/.codex", false},
      {"./a", "a", false},
      {"/a\\b", "/a/b", false},
      {"~/.codex", "/root/.codex", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

// Each row gives the expected parent as normalised text.
struct ParentCase {
  const char* path;
  const char* parent;  // nullptr: none
};

TEST(WindowsPathRules, Parent) {
  // The parent comes from the normalised text, so the answer uses backslashes and has no trailing
  // separator. A drive root or a \\server\share root has no parent, and ".." is not resolved, so
  // the parent of C:\a\.. is C:\a.
  const ParentCase cases[] = {
      {"C:\\Users\\me\\.codex", "C:\\Users\\me"},
      {"C:/Users/me/", "C:\\Users"},
      {"C:\\Users", "C:\\"},
      {"C:\\", nullptr},
      {"\\\\server\\share\\dir", "\\\\server\\share"},
      {"\\\\server\\share", nullptr},
      {"\\\\?\\C:\\dir\\file", "\\\\?\\C:\\dir"},
      {"C:\\a\\..", "C:\\a"},
  };
  for (const auto& c : cases) {
    const auto parent = windows_path::parent(c.path);
    if (c.parent == nullptr) {
      EXPECT_FALSE(parent.has_value()) << c.path;
    } else {
      ASSERT_TRUE(parent.has_value()) << c.path;
      EXPECT_EQ(*parent, c.parent) << c.path;
    }
  }
}

TEST(PosixPathRules, Parent) {
  // "//" is a root like "/", and a bare relative name has the empty string as its parent, which is
  // a value rather than "none".
  const ParentCase cases[] = {
      {"/home/me/.codex", "/home/me"},
      {"/home/me/", "/home"},
      {"/home", "/"},
      {"/", nullptr},
      {"//", nullptr},
      {"/a//b/./c", "/a/b"},
      {"/a/..", "/a"},
      {"a", ""},
  };
  for (const auto& c : cases) {
    const auto parent = posix_path::parent(c.path);
    if (c.parent == nullptr) {
      EXPECT_FALSE(parent.has_value()) << c.path;
    } else {
      ASSERT_TRUE(parent.has_value()) << c.path;
      EXPECT_EQ(*parent, c.parent) << c.path;
    }
  }
}

// native_path must pick the POSIX rules on this platform: "/x" is absolute, while a drive path is
// not.
TEST(PathRules, NativeIsPosixHere) {
#if defined(_WIN32)
  GTEST_SKIP() << "the native rules are the Windows ones there";
#endif
  EXPECT_TRUE(native_path::is_absolute("/x"));
  EXPECT_FALSE(native_path::is_absolute("C:\\x"));
}

}  // namespace
}  // namespace qm::platform::files

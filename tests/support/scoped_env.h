#pragma once
// Sets an environment variable for one test and puts the old value back. Values are in the
// system's own form (bytes on Linux, UTF-16 on Windows), so a test can also set one that is no
// valid text.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/environment/environment.h"

namespace qm::testing {

class ScopedEnv {
 public:
  using Value = platform::environment::OsString;

  ScopedEnv(const char* name, std::optional<Value> value)
      : name_(name), old_(platform::environment::read_native(name)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<Value>& value) {
#if defined(_WIN32)
    // The wide environment is the one the program reads and children inherit.
    const std::wstring name(name_.begin(), name_.end());
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
#else
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;  // ASCII
  std::optional<Value> old_;
};

}  // namespace qm::testing

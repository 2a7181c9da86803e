#pragma once
// What every fuzz target shares: a failed property ends the run with a message and the input
// saved by libFuzzer.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qm::fuzz {

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

}  // namespace qm::fuzz

// libFuzzer entry: any input must give the right error text or a document that reads as required.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "edit_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string problem = qm::config_sync::testing::check_edit(input);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

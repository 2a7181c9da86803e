/*
 * Turns failed call codes into the text used in failure messages.
 */
#include "install/winrt_error.h"

#include <cstdint>
#include <cstdio>

namespace qm::install {

std::string hex_code(abi::HResult code) {
  char digits[9];
  // The code is made unsigned first, so negative codes print as eight digits; nine bytes hold them
  // and the terminator.
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return digits;
}

std::string winrt_error_message(std::string_view message, abi::HResult code) {
  return std::string(message) + "（0x" + hex_code(code) + "）。";
}

}  // namespace qm::install

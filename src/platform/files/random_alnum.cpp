// Random names for temporary files, the same on every system: libsodium's generator.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace qm::platform::files {

std::string random_alnum(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (sodium_init() < 0) std::abort();  // no secure generator: nothing safe to fall back to
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  }
  return out;
}

}  // namespace qm::platform::files

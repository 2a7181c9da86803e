// Temporary files under random names, the same on every system: libsodium's generator draws the names.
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

CreateStatus create_temporary_file(const std::filesystem::path& folder, int attempts, NewFile& out,
                                   std::filesystem::path& path) {
  CreateStatus created = CreateStatus::kExists;
  for (int attempt = 0; attempt < attempts && created == CreateStatus::kExists; ++attempt) {
    path = folder / (".tmp" + random_alnum(6));
    created = NewFile::create_exclusive(path, out);
  }
  return created;
}

}  // namespace qm::platform::files

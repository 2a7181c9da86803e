// The minisign public-key decoder. The input is taken both as the Base64 text the settings carry
// and as the key file itself (Base64-encoded here, so that mutations reach the lines inside). An
// accepted key written out again decodes to the same key.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/minisign_text.h"
#include "updates/minisign.h"

namespace {

using namespace qm::updates;
using namespace qm::updates::detail;
using qm::fuzz::as_text;
using qm::fuzz::require;
using qm::fuzz::to_base64;

void check(std::string_view base64_file) {
  const auto key = decode_minisign_public_key(base64_file);
  if (!key) return;
  const std::string line = to_base64("Ed" + std::string(as_text(key->key_id)) + std::string(as_text(key->key)));
  const auto again = decode_minisign_public_key(to_base64("untrusted comment: again\n" + line + "\n"));
  require(again && again->key_id == key->key_id && again->key == key->key, "key changed on the way through its file");

  MinisignSignature signature;
  signature.key_id = key->key_id;
  require(!minisign_verify(*key, signature, "data"), "an all-zero signature verified");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(to_base64(input));
  return 0;
}

// The minisign signature decoder. The input is taken both as the Base64 text a manifest carries
// and as the signature file itself (Base64-encoded here). An accepted signature written out again
// decodes to the same fields, its trusted comment is one line, and checking it against a key and
// a version ends with an answer.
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

bool same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

std::string written_out(const MinisignSignature& s) {
  const std::string raw =
      std::string(s.prehashed ? "ED" : "Ed") + std::string(as_text(s.key_id)) + std::string(as_text(s.signature));
  // CR LF endings: a comment that itself ends in CR keeps it.
  return to_base64("untrusted comment: again\r\n" + to_base64(raw) + "\r\ntrusted comment: " +
                   s.trusted_comment + "\r\n" + to_base64(as_text(s.global_signature)) + "\r\n");
}

void check(std::string_view base64_file) {
  const auto signature = decode_minisign_signature(base64_file);
  if (!signature) return;
  require(signature->trusted_comment.find('\n') == std::string::npos, "trusted comment spans lines");
  const auto again = decode_minisign_signature(written_out(*signature));
  require(again && same(*again, *signature), "signature changed on the way through its file");

  MinisignPublicKey key;
  key.key_id = signature->key_id;
  (void)minisign_verify(key, *signature, "data");
  (void)trusted_comment_allows_version(signature->trusted_comment, "0.5.6");
  (void)trusted_comment_allows_version(signature->trusted_comment, "v1.0.0-rc.1+b");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(to_base64(input));
  return 0;
}

/*
 * Keeps the page files as views of Brotli streams with a key index, decoding a file only when
 * find_asset asks for it and returning a fresh string each time. csp_sources_for combines the
 * table-wide sources with the per-page entries for one key.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace qm::context {

AssetTable::AssetTable(std::vector<AssetFile> files, std::vector<CspSource> global_csp_sources,
                       std::vector<PageCspSources> page_csp_sources)
    : files_(std::move(files)), global_(std::move(global_csp_sources)), pages_(std::move(page_csp_sources)) {
  // emplace keeps the first position for a key, so a later file with the same key is never found.
  for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].key, i);
}

std::optional<std::string> AssetTable::find_asset(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return detail::decode_brotli(files_[it->second].compressed);
}

std::vector<CspSource> AssetTable::csp_sources_for(std::string_view key) const {
  std::vector<CspSource> out = global_;
  for (const auto& page : pages_) {
    if (page.key == key) out.insert(out.end(), page.sources.begin(), page.sources.end());
  }
  return out;
}

namespace detail {

std::optional<std::string> decode_brotli(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  // The buffer starts at the input size (16 for empty input) and doubles each time the decoder
  // fills it; 100 compressed bytes decoding to 1000 grow it 100, 200, 400, 800, 1600, then it is
  // cut to 1000.
  out.resize(compressed.size() > 0 ? compressed.size() : 16);
  std::size_t written = 0;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  while (true) {
    if (written == out.size()) out.resize(out.size() * 2);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    std::size_t avail_out = out.size() - written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes follow the stream's end, which counts as
        // failure.
        if (avail_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ended early
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace detail

}  // namespace qm::context

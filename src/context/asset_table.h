#pragma once
// The page's files, Brotli-compressed and built into the program, with the
// content-security-policy sources computed for them when the page was built.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::context {

struct CspSource {
  enum class Kind { kScript, kStyle };
  Kind kind;
  std::string text;  // one complete source expression, quotes included

  friend bool operator==(const CspSource&, const CspSource&) = default;
};

struct AssetFile {
  std::string_view key;         // "/..." compared byte for byte
  std::string_view compressed;  // one complete Brotli stream
};

struct PageCspSources {
  std::string key;
  std::vector<CspSource> sources;
};

// Immutable after construction and read without locks; every lookup decodes into a
// buffer of its own. The views point at data that lives as long as the table
// (constants of the program, or storage a test keeps alive).
class AssetTable {
 public:
  AssetTable(std::vector<AssetFile> files, std::vector<CspSource> global_csp_sources,
             std::vector<PageCspSources> page_csp_sources);

  // The frame's preparation call; this table needs none.
  void prepare() const {}

  // Decoded bytes of the file under `key`; none when the key is unknown or its
  // stream does not decode.
  std::optional<std::string> find_asset(std::string_view key) const;

  // Every key with its compressed bytes, in table order.
  const std::vector<AssetFile>& asset_entries() const { return files_; }

  // The global sources in order, then the page's own sources for `key`.
  std::vector<CspSource> csp_sources_for(std::string_view key) const;

 private:
  std::vector<AssetFile> files_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<CspSource> global_;
  std::vector<PageCspSources> pages_;
};

namespace detail {

// Decodes one complete Brotli stream with the streaming decoder; none when the
// stream is truncated, damaged or followed by stray bytes.
std::optional<std::string> decode_brotli(std::string_view compressed);

}  // namespace detail

// The page built into this program (generated at build time).
AssetTable embedded_page_assets();

}  // namespace qm::context

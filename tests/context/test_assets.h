/*
 * Compresses plain texts with Brotli at run time and builds a small asset table from them for
 * tests. OwnedTable stores the compressed strings and hands AssetFile entries built from them to
 * its AssetTable; page_table fills it with a page, its script and its stylesheet.
 */
#pragma once
// A small asset table made at run time from plain texts, compressed with Brotli.
#include <brotli/encode.h>

#include <string>
#include <utility>
#include <vector>

#include "context/asset_table.h"

namespace qm::context::testing {

inline std::string brotli(const std::string& text) {
  // The capacity is Brotli's worst-case bound plus 64 spare bytes; size passes that capacity in
  // and receives the written length back.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
  std::size_t size = out.size();
  // Quality 9 of Brotli's 0 to 11 range, in generic mode.
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  // Trims the zero padding down to the bytes actually written.
  out.resize(size);
  return out;
}

// Owns the compressed bytes the table points at.
struct OwnedTable {
  std::vector<std::pair<std::string, std::string>> files;  // key, compressed
  AssetTable table;

  // files is declared before table, so it is constructed first and views() reads the strings
  // already moved in.
  OwnedTable(std::vector<std::pair<std::string, std::string>> compressed, std::vector<CspSource> global,
             std::vector<PageCspSources> pages)
      : files(std::move(compressed)), table(views(files), std::move(global), std::move(pages)) {}

 private:
  static std::vector<AssetFile> views(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<AssetFile> out;
    for (const auto& [key, bytes] : files) out.push_back({key, bytes});
    return out;
  }
};

inline const std::string kPageDocument =
    "<!doctype html>\n<html lang=\"zh-CN\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
    "    <title>Quillmote AI Assistant</title>\n"
    "    <script type=\"module\" crossorigin src=\"/assets/index-D6pjr47d.js\"></script>\n"
    "    <link rel=\"stylesheet\" crossorigin href=\"/assets/index-CN55LsT2.css\">\n"
    "  </head>\n  <body>\n    <div id=\"root\"></div>\n  </body>\n</html>\n";
inline const std::string kScript = "const root = document.getElementById('root');\nconsole.log(root);\n";
inline const std::string kStyle = "body { margin: 0; }\n";
inline const std::string kScriptHash = "'sha256-icXLBdQD8WyyLd4YIhnsuv90jT95+/3HnzKFskB3kQM='";

// The page's three files under their keys, with one global script source.
inline OwnedTable page_table() {
  // The script and stylesheet keys match the src and href in kPageDocument; the index page gets an
  // empty page-specific source list.
  return OwnedTable({{"/index.html", brotli(kPageDocument)},
                     {"/assets/index-D6pjr47d.js", brotli(kScript)},
                     {"/assets/index-CN55LsT2.css", brotli(kStyle)}},
                    {{CspSource::Kind::kScript, kScriptHash}}, {{"/index.html", {}}});
}

}  // namespace qm::context::testing

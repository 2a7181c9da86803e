/*
 * Checks the compressed asset table: lookup by exact key that decodes each brotli stream, the
 * order of entries, and CSP hash sources per page. It then checks the page and window icon built
 * into the program. Tables come from the page_table and OwnedTable test helpers, and
 * testing::brotli compresses fixture text. A damaged stream must look like an absent key, not an
 * error. The embedded-page test recomputes each script's SHA-256 with libsodium and compares it
 * with the table's sources, while the icon tests compare the built-in RGBA pixels with PNG files
 * read through gdk-pixbuf.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "context/asset_table.h"
#include "context/window_icon.h"
#include "test_assets.h"

namespace qm::context {
namespace {

using testing::brotli;

// Lookup does no normalisation. A change of case, a missing leading slash, a trailing slash or the
// empty key each miss, so a key must match the page's own reference byte for byte.
TEST(AssetTable, FindsAndDecodesByExactKey) {
  const auto owned = testing::page_table();
  EXPECT_EQ(owned.table.find_asset("/index.html"), testing::kPageDocument);
  EXPECT_EQ(owned.table.find_asset("/assets/index-D6pjr47d.js"), testing::kScript);
  EXPECT_EQ(owned.table.find_asset("/assets/index-CN55LsT2.css"), testing::kStyle);
  EXPECT_FALSE(owned.table.find_asset("/INDEX.HTML").has_value());
  EXPECT_FALSE(owned.table.find_asset("index.html").has_value());
  EXPECT_FALSE(owned.table.find_asset("/index.html/").has_value());
  EXPECT_FALSE(owned.table.find_asset("").has_value());
}

// asset_entries keeps insertion order, and the embedded-page test below relies on the document
// being entry 0.
TEST(AssetTable, EntriesKeepTableOrder) {
  const auto owned = testing::page_table();
  std::vector<std::string_view> keys;
  for (const auto& e : owned.table.asset_entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"/index.html", "/assets/index-D6pjr47d.js",
                                                 "/assets/index-CN55LsT2.css"}));
}

// csp_sources_for returns the global list first and then any sources listed for that key. An
// unknown page still gets the globals.
TEST(AssetTable, CspSourcesAreGlobalThenThePagesOwn) {
  const CspSource global{CspSource::Kind::kScript, "'sha256-g='"};
  const CspSource own{CspSource::Kind::kStyle, "'sha256-o='"};
  testing::OwnedTable owned({{"/index.html", brotli("x")}}, {global}, {{"/index.html", {own}}});
  EXPECT_EQ(owned.table.csp_sources_for("/index.html"), (std::vector<CspSource>{global, own}));
  EXPECT_EQ(owned.table.csp_sources_for("/other.html"), (std::vector<CspSource>{global}));
}

// Pairs a label for failure output with a function that corrupts a valid brotli stream.
struct DamageCase {
  const char* name;
  std::string (*damage)(std::string);
};
class DamagedStreams : public ::testing::TestWithParam<DamageCase> {};
TEST_P(DamagedStreams, CountAsMissing) {
  std::string big(300000, 'a');
  // Varies every seventh byte so the input is not one repeated byte. For example, at i=7 the byte
  // is 'a' + 217 % 26 = 'a' + 9 = 'j'.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + (i * 31) % 26);
  testing::OwnedTable owned({{"/f", GetParam().damage(brotli(big))}}, {}, {});
  // Every kind of damage, including extra bytes after a complete stream, must make find_asset
  // return no value rather than partial output.
  EXPECT_FALSE(owned.table.find_asset("/f").has_value()) << GetParam().name;
}
// The cases are half a stream, no bytes, bytes that are no stream at all, and a valid stream
// followed by "extra".
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedStreams,
    ::testing::Values(DamageCase{"truncated", [](std::string s) { return s.substr(0, s.size() / 2); }},
                      DamageCase{"empty", [](std::string) { return std::string(); }},
                      DamageCase{"garbage",
                                 [](std::string) { return std::string("\xff\xff\xff\xff garbage"); }},
                      DamageCase{"trailing bytes", [](std::string s) { return s + "extra"; }}));

// One mebibyte of a single repeated byte compresses to far less than its size, so decode_brotli
// must grow its output beyond the input length. An empty input must decode to an empty string.
TEST(AssetTable, DecodesOutputsLargerThanTheCompressedStream) {
  const std::string big(1 << 20, 'z');
  EXPECT_EQ(detail::decode_brotli(brotli(big)), big);
  EXPECT_EQ(detail::decode_brotli(brotli("")), std::string());
}

// The page built into this program: keys are the document's own references, and the
// one global source is the hash of the decoded script.
TEST(EmbeddedPage, KeysFollowTheDocumentAndTheScriptHashMatches) {
  const AssetTable table = embedded_page_assets();
  const auto document = table.find_asset("/index.html");
  ASSERT_TRUE(document.has_value());
  ASSERT_GE(table.asset_entries().size(), 2u);
  EXPECT_EQ(table.asset_entries()[0].key, "/index.html");
  // libsodium must be initialised before its hash and base64 calls below.
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::string> script_hashes;
  for (const auto& entry : table.asset_entries()) {
    const auto bytes = table.find_asset(entry.key);
    ASSERT_TRUE(bytes.has_value()) << entry.key;
    // The document itself is skipped. Every other entry must appear in it as a double-quoted
    // string.
    if (entry.key == "/index.html") continue;
    EXPECT_NE(document->find("\"" + std::string(entry.key) + "\""), std::string::npos) << entry.key;
    // Only keys ending in .js contribute a hash, taken in table order, so script_hashes lines up
    // index by index with the sources checked below.
    if (entry.key.size() > 3 && entry.key.substr(entry.key.size() - 3) == ".js") {
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
      // The macro sizes the buffer for padded standard base64 of 32 bytes, including the
      // terminating null that sodium_bin2base64 writes.
      char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      script_hashes.push_back("'sha256-" + std::string(b64) + "'");
    }
  }
  const auto sources = table.csp_sources_for("/index.html");
  ASSERT_EQ(sources.size(), script_hashes.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(sources[i].kind, CspSource::Kind::kScript);
    EXPECT_EQ(sources[i].text, script_hashes[i]);
    // 53 = 8 characters for the quote and "sha256-" + 44 base64 characters for 32 bytes + 1
    // closing quote.
    EXPECT_EQ(sources[i].text.size(), 53u);
  }
}

// The icon PNGs are read from under QM_BINARY_DIR when it is set, and from the current directory
// otherwise.
std::filesystem::path binary_dir() {
  return std::getenv("QM_BINARY_DIR") ? std::getenv("QM_BINARY_DIR") : ".";
}

TEST(WindowIcon, PixelsAreThoseOfTheDrawn32PixelImage) {
  const WindowIcon icon = builtin_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  const auto png = binary_dir() / "src/context/icons/icon-32.png";
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Each row is 32 pixels × 4 bytes = 128 bytes. The PNG row starts at y*stride because gdk-pixbuf
  // rows may be padded. The comparison assumes the PNG loads with four 8-bit channels.
  for (int y = 0; y < 32; ++y)
    ASSERT_TRUE(std::equal(icon.rgba + y * 128, icon.rgba + (y + 1) * 128, pixels + y * stride))
        << "row " << y;
  g_object_unref(pixbuf);
}

TEST(WindowIcon, ShowsAWhiteMarkOnANearBlackRoundedSquare) {
  const WindowIcon icon = builtin_window_icon();
  // Points at pixel (x, y) in row-major RGBA. For example, (16, 30) is at byte (30*32 + 16)*4 =
  // 3904.
  const auto px = [&](int x, int y) { return icon.rgba + (y * 32 + x) * 4; };
  EXPECT_EQ(px(0, 0)[3], 0);  // rounded corners are transparent
  EXPECT_EQ(px(31, 31)[3], 0);
  const std::uint8_t* edge = px(16, 30);  // below the head: background
  EXPECT_EQ(edge[0], 0x17);
  EXPECT_EQ(edge[3], 255);
  int white = 0, partial = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    const std::uint8_t* p = icon.rgba + i * 4;
    // Opaque near-white pixels and partly transparent pixels are counted separately. A pixel can
    // land in at most one of the two counts.
    if (p[0] > 0xF0 && p[1] > 0xF0 && p[2] > 0xF0 && p[3] == 255) ++white;
    if (p[3] > 0 && p[3] < 255) ++partial;
  }
  EXPECT_GT(white, 40);   // the outline of the head
  EXPECT_GT(partial, 8);  // anti-aliased corners
}

TEST(IconImages, AllSixSizesAreDrawn) {
  // Only the dimensions are checked. gdk_pixbuf_get_file_info returns null when the file cannot be
  // read or recognised.
  for (int size : {32, 16, 24, 48, 64, 256}) {
    const auto png = binary_dir() / ("src/context/icons/icon-" + std::to_string(size) + ".png");
    int w = 0, h = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(png.c_str(), &w, &h), nullptr) << png;
    EXPECT_EQ(w, size);
    EXPECT_EQ(h, size);
  }
}

}  // namespace
}  // namespace qm::context

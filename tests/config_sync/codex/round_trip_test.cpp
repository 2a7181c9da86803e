// Over a generated corpus of valid files: every part the edit does not touch comes back byte for
// byte (its own line end normalised), in order, and the result reads as the edit requires.
#include <gtest/gtest.h>

#include <random>

#include <toml++/toml.h>

#include "config_sync/codex/codex_config.h"
#include "config_sync/codex/codex_config_detail.h"
#include "edit_oracle.h"
#include "test_support.h"
#include "toml_corpus.h"

namespace qm::config_sync::testing {
namespace {

using detail::apply_codex_provider;
using detail::apply_model_catalog;

#ifndef QM_CODEX_TEST_ROUNDS_DIVISOR
// At the default divisor 800 files are generated; a divisor of 4 gives 200.
#define QM_CODEX_TEST_ROUNDS_DIVISOR 1
#endif
constexpr int kFiles = 800 / QM_CODEX_TEST_ROUNDS_DIVISOR;

// toml++ throws on a bad document, so whether parse returns decides validity.
bool is_valid(const std::string& text) {
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

TEST(RoundTrip, HandwrittenFilesKeepTheirValues) {
  for (const auto& text : handwritten_corpus()) {
    ASSERT_TRUE(is_valid(text)) << text;
    EXPECT_EQ(check_edit(text), "");
  }
}

// Seed 7 fixes the corpus. Blocks marked not kept, the ones the edit rewrites or drops, are
// skipped, and each kept block's expected text must appear in the output.
TEST(RoundTrip, UntouchedBlocksComeBackInOrder) {
  std::mt19937 rng(7);
  int files = 0;
  for (int i = 0; i < kFiles; ++i) {
    const CorpusFile file = generate_corpus_file(rng);
    const std::string text = file.text();
    ASSERT_TRUE(is_valid(text)) << "generator wrote an invalid file:\n" << text;
    ++files;
    const auto provider = apply_codex_provider(text, kKey);
    ASSERT_TRUE(provider.ok()) << provider.error() << "\n" << text;
    // The catalog edit runs on the provider edit's output, as in a full run.
    const auto result = apply_model_catalog(*provider, "/home/me/.codex", valid_policy());
    ASSERT_TRUE(result.ok()) << result.error();
    std::size_t at = 0;
    for (const Block& block : file.blocks) {
      if (!block.kept) continue;
      const auto found = result->text.find(block.expected, at);
      ASSERT_NE(found, std::string::npos) << "lost or changed:\n"
                                          << block.expected << "\nin:\n"
                                          << text << "\nout:\n"
                                          << result->text;
      // Searching on from the end of the last match makes a reordered block fail as well as a lost
      // one.
      at = found + block.expected.size();
    }
    EXPECT_EQ(check_edit(text), "");
  }
  EXPECT_EQ(files, kFiles);
}

}  // namespace
}  // namespace qm::config_sync::testing

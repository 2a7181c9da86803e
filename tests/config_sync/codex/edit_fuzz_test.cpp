// The fuzz target's check over a few thousand mutated inputs, so every test run exercises it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <toml++/toml.h>

#include "edit_oracle.h"
#include "toml_corpus.h"

namespace qm::config_sync::testing {
namespace {

#ifndef QM_CODEX_TEST_ROUNDS_DIVISOR
// The divisor can be set at build time to shorten the runs: at its default of 1 the loop below
// makes 3000 inputs, and at 3 it makes 1000.
#define QM_CODEX_TEST_ROUNDS_DIVISOR 1
#endif
// Integer division, so a divisor above 3000 gives zero inputs and the ratio check at the end then
// expects more than zero valid mutants and fails; a divisor of 0 does not compile.
constexpr int kInputs = 3000 / QM_CODEX_TEST_ROUNDS_DIVISOR;

// Fragments the mutator splices in: TOML punctuation and quote forms, each line-end style, the key
// names the edit looks at, whole lines that create or redeclare those tables, dates and special
// floats, and a few bytes outside plain ASCII including a NUL. Built once on first call and
// returned by reference.
const std::vector<std::string>& tokens() {
  static const std::vector<std::string> kTokens = {"[",
                                                   "]",
                                                   "[[",
                                                   "]]",
                                                   "=",
                                                   "\"",
                                                   "'",
                                                   "'''",
                                                   "\"\"\"",
                                                   "#",
                                                   "\n",
                                                   "\r\n",
                                                   "\r",
                                                   ".",
                                                   ",",
                                                   "{",
                                                   "}",
                                                   " ",
                                                   "\t",
                                                   "\\",
                                                   "\\u00e9",
                                                   "model_providers",
                                                   "profile",
                                                   "custom",
                                                   "model",
                                                   "model_provider",
                                                   "model_providers.custom.x = 1\n",
                                                   "[model_providers]\n",
                                                   "[model_providers.custom]\nname = 1\n",
                                                   "model_catalog_json = 'a\\quillmote-models.json'\n",
                                                   "[x]\n",
                                                   "[[y]]\n",
                                                   "z.w = 2\n",
                                                   "# c\r\n",
                                                   "\r\n",
                                                   "[model_providers.custom.sub]\nq = 1\n",
                                                   "profile = 1\n",
                                                   "model_provider = 'x' # c\n",
                                                   "[model_provider]\n",
                                                   "\xEF\xBB\xBF",
                                                   std::string(1, '\0'),
                                                   "\xFF",
                                                   "\xE4\xB8\xAD",
                                                   "1979-05-27 07:32:00",
                                                   "inf",
                                                   "[[model_providers]]\n",
                                                   "model_providers = {}\n",
                                                   "a.b.c"};
  return kTokens;
}

// Applies random steps to its own copy of the text. Each step picks a position in [0, size] and
// one of five cases: insert a token (two cases of five), erase a run, overwrite a byte, or repeat
// a line.
std::string mutate(std::string text, std::mt19937& rng) {
  // Half the time exactly one step; otherwise a second draw decides, e.g. an odd first draw
  // followed by a draw of 7 gives 1 + 7 % 4 = 4 steps.
  const int steps = rng() % 2 == 0 ? 1 : 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    // The position may equal the size, which means append; on an empty text it is 0 without a
    // random draw.
    std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 5) {
      case 0:
      case 1: {
        const std::string& token = tokens()[rng() % tokens().size()];
        // Whole lines go in at a line start, so that many mutants stay documents.
        if (token.size() > 1 && token.back() == '\n') {
          // Searching from at - 1 finds the last newline strictly before the insertion point. E.g.
          // in "a=1\nb=2" with at 6 it finds the newline at 3 and moves the insert to 4, the start
          // of "b=2".
          const auto line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
          // With no earlier newline, or when at is 0, the line goes at the very start of the text.
          at = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
        }
        text.insert(at, token);
        break;
      }
      case 2:
        // Erases 1 to 8 bytes; clamping the start to the last byte keeps an append position in
        // range, and erase itself stops at the end of the text.
        if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1 + rng() % 8);
        break;
      case 3:
        // Any of 256 byte values; a position at the append slot leaves the text unchanged.
        if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
        break;
      default: {
        // Repeat a line somewhere else.
        const auto start = text.rfind('\n', at == 0 ? 0 : at - 1);
        const auto end = text.find('\n', at);
        const std::size_t b = start == std::string::npos ? 0 : start + 1;
        const std::size_t e = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(b, e - b);
        // The copy goes at a fresh random position that need not be a line start, so it can split
        // a line; on an empty text the copied line is empty and nothing changes.
        text.insert(rng() % (text.size() + 1), line);
      }
    }
  }
  return text;
}

// The fixed seed makes every run see the same inputs: the handwritten files plus 200 generated
// ones, each mutated. Every mutant must pass check_edit, and a separate parse counts how many are
// still documents.
TEST(EditFuzz, MutatedInputsGiveAnErrorTextOrAGoodDocument) {
  std::mt19937 rng(424242);
  std::vector<std::string> seeds = handwritten_corpus();
  for (int i = 0; i < 200; ++i) seeds.push_back(generate_corpus_file(rng).text());
  int valid = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string input = mutate(seeds[rng() % seeds.size()], rng);
    const std::string problem = check_edit(input);
    // check_edit returns the problem text itself, so a failure prints it with the input's index,
    // and ASSERT stops at the first bad input.
    ASSERT_EQ(problem, "") << "input #" << i;
    // Parsed only to count valid documents; the result is thrown away.
    try {
      (void)toml::parse(input);
      ++valid;
    } catch (const toml::parse_error&) {
    }
  }
  // Enough of the mutants stay documents for the edit itself to be exercised, not only refusals.
  EXPECT_GT(valid, kInputs * 15 / 100);
  // Reported on every run; at 3000 inputs the threshold above is 3000 * 15 / 100 = 450 valid
  // mutants.
  std::printf("%d of %d mutated inputs were documents\n", valid, kInputs);
}

// Edge inputs checked one by one: empty text, lone line ends and comments, 3000 opening brackets
// or braces, a value with 300 levels of array nesting, a bare carriage return before CRLF, a table
// redeclared, a NUL byte, an unclosed multi-line string, a dotted key giving
// model_providers.custom a scalar, and a subtable declared before its parent.
TEST(EditFuzz, OddInputs) {
  for (const std::string& input :
       {std::string(""), std::string("\xEF\xBB\xBF"), std::string("\r\n"), std::string("\n\n#"),
        std::string(3000, '['), std::string(3000, '{'),
        "a = " + std::string(300, '[') + std::string(300, ']'), std::string("a=1\r\r\n"),
        std::string("[a]\n[a.b]\n[a]\n"), std::string(1, '\0'), std::string("'''"),
        std::string("model_providers.custom = 1\n"),
        std::string("[model_providers.custom.x]\n[model_providers]\n")}) {
    // EXPECT rather than ASSERT, so every odd input is tried even after one fails.
    EXPECT_EQ(check_edit(input), "") << input;
  }
}

}  // namespace
}  // namespace qm::config_sync::testing

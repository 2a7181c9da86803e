#pragma once
// A generator of varied, valid config.toml texts, each split into blocks (the comment and blank
// lines leading up to one key-value or header, then that line) so that a test knows which text an
// edit must keep and how it must read afterwards.
#include <random>
#include <string>
#include <vector>

namespace qm::config_sync::testing {

struct Block {
  std::string text;      // as it stands in the file
  std::string expected;  // as an edit that keeps it writes it (its own line end normalised)
  bool kept = true;      // false for the parts the Codex edit replaces or removes
};

struct CorpusFile {
  std::vector<Block> blocks;
  std::string text() const;
};

CorpusFile generate_corpus_file(std::mt19937& rng);

// Hand-written files of the shapes Codex users keep.
std::vector<std::string> handwritten_corpus();

}  // namespace qm::config_sync::testing

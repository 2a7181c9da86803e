/*
 * Generates random valid TOML files as ordered blocks. Each block holds the exact text written,
 * the text the edit is expected to leave (with an LF line end), and whether it should survive the
 * edit. Generator draws from the caller's engine, so one seed gives one sequence of files, and
 * picks one line-end style per file. run lays out root key-values, now and then the keys the edit
 * rewrites, then sections, arrays of tables and provider tables, and then an optional tail;
 * handwritten_corpus adds fixed files of typical settings.
 */
#include "toml_corpus.h"

#include <set>

namespace qm::config_sync::testing {
namespace {

class Generator {
 public:
  // The line-end style is the first value drawn from the engine for each file.
  explicit Generator(std::mt19937& rng) : rng_(rng) {
    const int style = pick(3);
    crlf_mode_ = style;  // 0: LF, 1: CRLF, 2: mixed
  }

  CorpusFile run();

 private:
  // n must be above 0, since taking a remainder by zero is undefined.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string eol() {
    if (crlf_mode_ == 0) return "\n";
    if (crlf_mode_ == 1) return "\r\n";
    // Mixed mode draws each line end anew, so one file can hold both kinds.
    return chance(50) ? "\r\n" : "\n";
  }
  std::string indent() {
    // The empty indent fills three of the six slots, so half of the lines get none.
    static const char* kIndents[] = {"", "", "", "  ", "\t", "    "};
    return kIndents[pick(6)];
  }
  std::string spacing() {
    static const char* kSpaces[] = {" ", " ", "", "  ", "\t"};
    return kSpaces[pick(5)];
  }

  // Comment and blank lines before a construct.
  std::string prefix() {
    std::string out;
    // One construct in four gets 1 to 3 lines before it; the others get none.
    const int lines = pick(4) == 0 ? pick(3) + 1 : 0;
    for (int i = 0; i < lines; ++i) {
      switch (pick(3)) {
        case 0:
          out += eol();
          break;
        case 1:
          // The comment text holds =, brackets and an unclosed quote, all of which must stay
          // inside the comment.
          out += indent() + "# note " + std::to_string(pick(1000)) + " = [x] 'q' \"" + eol();
          break;
        default:
          out += indent() + eol();
          break;
      }
    }
    return out;
  }

  std::string trailing_comment() {
    if (!chance(25)) return "";
    // The optional text also holds = and brackets.
    return spacing() + "#" + (chance(50) ? " tail, with = and [brackets]" : "");
  }

  // The shared counter makes every key and name unique within a file, so no key is defined twice.
  // One draw in six gives a basic-quoted key with a space and one in six a literal-quoted key.
  std::string fresh_key() {
    const int n = ++counter_;
    switch (pick(6)) {
      case 0:
        return "\"k " + std::to_string(n) + "\"";
      case 1:
        return "'k" + std::to_string(n) + "'";
      default:
        return "k" + std::to_string(n);
    }
  }
  std::string fresh_name() { return "s" + std::to_string(++counter_); }

  // Thirty-five scalars cover integer bases, floats with inf and nan, dates and times, strings
  // with escapes, brackets and comment signs inside, and inline tables and arrays. Choices 35 to
  // 39 are multi-line forms built with the file's line end; e.g. pick 12 gives -inf and pick 37 a
  // multi-line array with comments.
  std::string value() {
    static const char* kScalars[] = {"1",
                                     "+99",
                                     "-17",
                                     "1_000",
                                     "0xdead_beef",
                                     "0o755",
                                     "0b1101",
                                     "3.1415",
                                     "-0.01",
                                     "5e+22",
                                     "6.626e-34",
                                     "inf",
                                     "-inf",
                                     "nan",
                                     "true",
                                     "false",
                                     "1979-05-27T07:32:00Z",
                                     "1979-05-27 07:32:00-07:00",
                                     "1979-05-27",
                                     "07:32:00.999",
                                     "1979-05-27T00:32:00.999999",
                                     "\"\"",
                                     "\"basic \\\"esc\\\" \\u00e9 # not\"",
                                     "'C:\\Users\\me\\.codex'",
                                     "\"\xE4\xB8\xAD\xE6\x96\x87\"",
                                     "''",
                                     "\"[not] {a} = table\"",
                                     "'quillmote-models.json'",
                                     "{}",
                                     "{ a = 1, b.c = \"x\" }",
                                     "{ n = { m = '}' }, o = [1, 2] }",
                                     "[]",
                                     "[ \"a\", 'b' ]",
                                     "[[1, 2], [\"x\"]]",
                                     "[{ a = 1 }, { b = \"]\" }]"};
    const int choice = pick(40);
    if (choice < 35) return kScalars[choice];
    const std::string e = eol();
    switch (choice) {
      case 35:
        // A backslash at the end of a line continues it inside a multi-line basic string.
        return "\"\"\"" + e + "multi \"line\" \\" + e + "   continued \"\"\"";
      case 36:
        return "'''" + e + "raw \\ 'text'" + e + "'''";
      case 37:
        return "[" + e + "  1, # one" + e + e + "  # between" + e + "  2," + e + "]";
      case 38:
        return "[ # open" + e + "  \"x\", { a = 1 }" + e + "]";
      default:
        return "\"\"\"quotes \"\" inside\"\"\"";
    }
  }

  // The text keeps the drawn line end, while the expected text ends in \n, since kept lines come
  // back with LF. The prefix lines keep their own line ends in both.
  Block kv_block(const std::string& key, const std::string& val, bool kept = true) {
    const std::string pre = prefix();
    const std::string line = indent() + key + spacing() + "=" + spacing() + val + trailing_comment();
    const std::string end = eol();
    return Block{pre + line + end, pre + line + "\n", kept};
  }

  Block header_block(const std::string& header, bool kept = true) {
    const std::string pre = prefix();
    const std::string line = indent() + header + trailing_comment();
    const std::string end = eol();
    return Block{pre + line + end, pre + line + "\n", kept};
  }

  // Adds 0 to max_keys key-values, about 15 percent of them with a dotted extra part.
  void body(CorpusFile& file, bool kept, int max_keys = 4) {
    const int n = pick(max_keys + 1);
    for (int i = 0; i < n; ++i) {
      std::string key = fresh_key();
      // The extra part's own counter number keeps dotted keys distinct too.
      if (chance(15)) key += spacing() + "." + spacing() + "d" + std::to_string(++counter_);
      file.blocks.push_back(kv_block(key, value(), kept));
    }
  }

  std::mt19937& rng_;
  int crlf_mode_ = 0;
  int counter_ = 0;
};

CorpusFile Generator::run() {
  CorpusFile file;
  // The root table's own key-values, with the keys that the Codex edit looks at now and then.
  const int root_keys = pick(5);
  bool has_model = false;
  for (int i = 0; i < root_keys; ++i) {
    switch (pick(8)) {
      case 0:
        if (!has_model) {
          file.blocks.push_back(kv_block("model", "\"o3\""));
          has_model = true;
          break;
        }
        // A later draw of case 0 falls through to an ordinary fresh key.
        [[fallthrough]];
      default:
        file.blocks.push_back(kv_block(fresh_key(), value()));
        break;
    }
  }
  // The edit rewrites model_provider, so this block is not expected to survive.
  if (chance(30)) file.blocks.push_back(kv_block("model_provider", "\"openai\"", false));
  if (chance(20)) {
    // A catalog entry whose file name the oracle treats as the edit's own is dropped by the edit
    // and marked not kept; any other path is kept.
    const bool ours = chance(50);
    file.blocks.push_back(
        kv_block("model_catalog_json", ours ? "'D:\\x\\quillmote-models.json'" : "\"/x/mine.json\"", !ours));
  }
  if (chance(20)) {
    // Two dotted keys under one fresh name define table t<n> implicitly, the second with spacing
    // around the dot.
    const std::string t = "t" + std::to_string(++counter_);
    file.blocks.push_back(kv_block(t + ".a", value()));
    file.blocks.push_back(kv_block(t + spacing() + "." + spacing() + "b", value()));
  }
  // Sections, some with sub-sections and arrays of tables, now and then the providers.
  const int sections = pick(6);
  bool providers = false;
  for (int i = 0; i < sections; ++i) {
    const int kind = pick(10);
    if (kind < 5) {
      const std::string name = fresh_name();
      file.blocks.push_back(header_block("[" + spacing() + name + spacing() + "]"));
      body(file, true);
      if (chance(30)) {
        file.blocks.push_back(header_block("[" + name + ".\"sub " + std::to_string(++counter_) + "\"]"));
        body(file, true);
      }
    } else if (kind < 7) {
      const std::string name = fresh_name();
      // The bound is drawn again at each loop test: the first pass always runs and a second runs
      // only on a draw of 1, so there are one or two entries.
      for (int j = 0; j < 1 + pick(2); ++j) {
        file.blocks.push_back(header_block("[[" + name + "]]"));
        body(file, true, 2);
        if (chance(30)) {
          // A [name.sub] after each [[name]] entry belongs to that entry, so repeating it is not a
          // duplicate table.
          file.blocks.push_back(header_block("[" + name + ".sub]"));
          body(file, true, 2);
        }
      }
    } else if (!providers) {
      providers = true;
      if (chance(50)) {
        // A [model_providers] header with its own keys is kept; the edit must leave it where it
        // is.
        file.blocks.push_back(header_block("[model_providers]"));
        body(file, true, 2);
      }
      if (chance(60)) {
        file.blocks.push_back(header_block("[model_providers.other]"));
        file.blocks.push_back(kv_block("name", "\"Other\""));
      }
      if (chance(60)) {
        // The old custom table, its keys and its subtable are all replaced, so none of them is
        // expected to survive.
        file.blocks.push_back(header_block("[model_providers.custom]", false));
        file.blocks.push_back(kv_block("name", "\"old\"", false));
        body(file, false, 2);
        if (chance(50)) {
          file.blocks.push_back(header_block("[model_providers.custom.http_headers]", false));
          body(file, false, 2);
        }
      }
    }
  }
  // Comment and blank lines that end the file, the last one now and then without a line end.
  if (chance(40)) {
    // The tail ends in a comment, half the time with no line end after it.
    std::string tail = prefix() + indent() + "# the end";
    if (chance(50)) tail += eol();
    // The tail's text and expected text are equal, so its line ends are not normalised.
    file.blocks.push_back(Block{tail, tail, true});
  } else if (!file.blocks.empty() && chance(20)) {
    // The last line without a line end: the edit gives it one.
    Block& last = file.blocks.back();
    while (!last.text.empty() && (last.text.back() == '\n' || last.text.back() == '\r')) last.text.pop_back();
  }
  return file;
}

}  // namespace

std::string CorpusFile::text() const {
  std::string out;
  for (const auto& b : blocks) out += b.text;
  return out;
}

// Each file gets a fresh Generator, so the line-end style and key counter start over; names can
// repeat across files but not within one.
CorpusFile generate_corpus_file(std::mt19937& rng) { return Generator(rng).run(); }

// Fixed files: an empty one, typical settings with another provider, CRLF lines with a multi-line
// array, inline tables and arrays of tables, a custom provider with a subtable to be replaced, a
// catalog entry, and dotted root keys ending in a line with no line end.
std::vector<std::string> handwritten_corpus() {
  return {
      "",
      "model = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n\n[model_providers.azure]\nname = \"Azure\"\n"
      "base_url = \"https://x.openai.azure.com/openai\"\nenv_key = \"AZURE_OPENAI_API_KEY\"\n"
      "query_params = { api-version = \"2025-04-01-preview\" }\n",
      "# Codex settings\r\napproval_policy = \"on-request\"\r\nsandbox_mode = \"workspace-write\"\r\n\r\n"
      "[sandbox_workspace_write]\r\nnetwork_access = true\r\nwritable_roots = [\r\n  'C:\\work',\r\n]\r\n",
      "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-server\"]\nenv = { \"API_KEY\" = \"x\" "
      "}\n\n"
      "[mcp_servers.docs.tools]\nenabled = [\"search\"]\n\n[[projects]]\npath = '/src/a'\ntrust_level = "
      "\"trusted\"\n",
      "model_provider = \"ollama\" # local\n\n[model_providers.ollama]\nname = \"Ollama\"\n"
      "base_url = \"http://localhost:11434/v1\"\n\n[model_providers.custom]\nname = \"Old\"\n"
      "base_url = \"https://old.example/v1\"\n[model_providers.custom.http_headers]\nX-Test = \"1\"\n\n"
      "[tui]\nnotifications = true\n",
      "\xEF\xBB\xBF"
      "model_catalog_json = \"C:/Users/me/.codex/quillmote-models.json\"\nmodel = \"gpt-5-mini\"\n",
      "history.persistence = \"save-all\"\nhistory.max_bytes = 10_000\nshell_environment_policy.inherit = "
      "\"core\"\n"
      "[notice]\nhide_full_access_warning = true\n# end of file",
  };
}

}  // namespace qm::config_sync::testing

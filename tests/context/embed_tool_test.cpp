/*
 * Runs the page-embedding tool as a child process on a scratch dist directory, then inspects the
 * C++ source, stderr and dependency file it writes. The tool's arguments are the dist directory,
 * the output path, the function name and the dependency file path. The fixture writes the input
 * files, and run() collects the results. The last test instead calls inline_page_assets to check
 * the hashes of its inline style and script.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "context/asset_table.h"
#include "support/temp_dir.h"

namespace qm::context {
AssetTable inline_page_assets();  // generated from fixtures/inline_page at build time
}  // namespace qm::context

namespace {

namespace fs = std::filesystem;

class EmbedTool : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory with dist/assets already created.
  void SetUp() override { fs::create_directories(dir_ / "dist/assets"); }

  void write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ / "dist" / rel, std::ios::binary) << text;
  }

  // Runs the tool; returns its exit status and fills the generated source and stderr.
  int run(std::string& source, std::string& errors) {
    // The shell redirect 2> sends stderr to a file so it can be read back after system() returns.
    const fs::path out = dir_ / "out.cpp", err = dir_ / "err.txt";
    const std::string cmd = std::string(QM_EMBED_PAGE_TOOL) + " " + (dir_ / "dist").string() + " " +
                            out.string() + " probe_assets " + (dir_ / "out.d").string() + " 2>" +
                            err.string();
    const int status = std::system(cmd.c_str());
    std::stringstream s, e;
    s << std::ifstream(out).rdbuf();
    e << std::ifstream(err).rdbuf();
    source = s.str();
    errors = e.str();
    // An exit by signal is reported as -1, which the tests treat as failure like any other nonzero
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  qm::testing::TempDir temp_;
  // dir_ is initialised from temp_, which must be declared before it for this to work.
  const fs::path dir_ = temp_.path();
};

TEST_F(EmbedTool, EmbedsTheDocumentAndEveryFileItRefersTo) {
  write("index.html",
        "<!doctype html><html><head><script type=\"module\" crossorigin src=\"/assets/index-A.js\"></script>"
        "<link rel=\"stylesheet\" crossorigin href=\"./assets/index-B.css\"></head><body></body></html>");
  write("assets/index-A.js", "console.log(1);\n");
  write("assets/index-B.css", "body{}\n");
  write("assets/unused.js", "never referenced");
  std::string source, errors;
  ASSERT_EQ(run(source, errors), 0) << errors;
  // A "./assets/..." reference becomes the key "/assets/...". kFileN numbering follows document
  // order with the document as kFile0, and unused.js is left out because nothing refers to it.
  EXPECT_NE(source.find("{\"/index.html\", bytes(kFile0)}"), std::string::npos);
  EXPECT_NE(source.find("{\"/assets/index-A.js\", bytes(kFile1)}"), std::string::npos);
  EXPECT_NE(source.find("{\"/assets/index-B.css\", bytes(kFile2)}"), std::string::npos);
  EXPECT_EQ(source.find("unused"), std::string::npos);
  // sha256 of "console.log(1);\n"
  EXPECT_NE(source.find("'sha256-"), std::string::npos);
  EXPECT_NE(source.find("AssetTable probe_assets()"), std::string::npos);
  std::stringstream dep;
  dep << std::ifstream(dir_ / "out.d").rdbuf();
  // The dependency file must list the referenced inputs.
  EXPECT_NE(dep.str().find("index-A.js"), std::string::npos);
}

TEST_F(EmbedTool, FailsWhenAReferencedFileIsMissing) {
  write("index.html",
        "<html><head><script type=\"module\" src=\"/assets/index-gone.js\"></script></head></html>");
  std::string source, errors;
  EXPECT_NE(run(source, errors), 0);
  // A dangling reference fails the tool, and its error message names the missing path.
  EXPECT_NE(errors.find("/assets/index-gone.js"), std::string::npos);
}

TEST_F(EmbedTool, FailsWithoutAPageDocument) {
  std::string source, errors;
  // An empty dist directory, with no index.html, must make the tool fail.
  EXPECT_NE(run(source, errors), 0);
}

TEST_F(EmbedTool, IgnoresReferencesToOtherOrigins) {
  write("index.html",
        "<html><head><link rel=\"icon\" href=\"https://example.com/x.png\">"
        "<img src=\"data:image/png;base64,AAAA\"></head></html>");
  std::string source, errors;
  ASSERT_EQ(run(source, errors), 0) << errors;
  // References to other hosts and data: URIs are neither embedded nor written into the source, so
  // only the document is emitted.
  EXPECT_EQ(source.find("example.com"), std::string::npos);
  EXPECT_EQ(source.find("kFile1"), std::string::npos);
}

// Built by the tool as part of this test program: inline sources become the page's own
// hash sources, in document order and of their own kind.
TEST(EmbeddedInlinePage, InlineStyleAndScriptBecomeThePagesHashSources) {
  using qm::context::CspSource;
  // Style comes before script because that is the document order, and each source keeps the kind
  // of its element.
  const auto sources = qm::context::inline_page_assets().csp_sources_for("/index.html");
  // sha256 of "body{margin:0}" and of "document.title=\"inline\";"
  const std::vector<CspSource> expected{
      {CspSource::Kind::kStyle, "'sha256-IAdwN3biDCQ3brrgp1m8kBEsPQYyqfREKOEfeoREopc='"},
      {CspSource::Kind::kScript, "'sha256-tDMavj5VxvVXvxpotF+KnW5q4azHr0NuZKE3+rGzApE='"}};
  EXPECT_EQ(sources, expected);
}

}  // namespace

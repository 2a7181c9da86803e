// Build step: embeds a built page (its document and every file the document refers
// to) as Brotli streams in a generated C++ source, with the script hash sources the
// page's Content-Security-Policy needs.
//
//   qm_embed_page <dist-dir> <out.cpp> <function-name> <depfile>
//
// Fails (non-zero exit) when the document or a file it refers to is missing.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Reference {
  std::string key;
  bool is_script = false;
};

struct InlineSource {
  bool is_script = false;
  std::string text;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "qm_embed_page: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("missing file " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A reference the page resolves against its own origin, as a table key; empty for
// references elsewhere (other origins, data: addresses, fragments).
std::string local_key(std::string value) {
  if (value.empty() || value[0] == '#' || value.rfind("//", 0) == 0) return {};
  const auto colon = value.find(':');
  if (colon != std::string::npos && value.find_first_of("/?#") > colon) return {};  // has a scheme
  value = value.substr(0, value.find_first_of("?#"));
  if (value.rfind("./", 0) == 0) value.erase(0, 1);
  if (value.empty() || value[0] != '/') value.insert(0, "/");
  std::stringstream segments(value);
  std::string segment;
  while (std::getline(segments, segment, '/'))
    if (segment == "..") die("reference leaves the page folder: " + value);
  return value;
}

void scan_document(const std::string& html, std::vector<Reference>& refs,
                   std::vector<InlineSource>& inline_sources) {
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string::npos) {
    std::size_t name_end = pos + 1;
    while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    const std::string tag = lower(html.substr(pos + 1, name_end - pos - 1));
    const std::size_t tag_end = html.find('>', name_end);
    if (tag_end == std::string::npos) break;
    if (tag == "script" || tag == "link" || tag == "img" || tag == "source" || tag == "style") {
      std::string src, href;
      std::size_t a = name_end;
      while (a < tag_end) {
        while (a < tag_end && (std::isspace(static_cast<unsigned char>(html[a])) || html[a] == '/')) ++a;
        std::size_t n = a;
        while (n < tag_end && !std::isspace(static_cast<unsigned char>(html[n])) && html[n] != '=' &&
               html[n] != '>')
          ++n;
        const std::string attr = lower(html.substr(a, n - a));
        std::string value;
        a = n;
        if (a < tag_end && html[a] == '=') {
          ++a;
          if (a < tag_end && (html[a] == '"' || html[a] == '\'')) {
            const char quote = html[a];
            const std::size_t close = html.find(quote, a + 1);
            if (close == std::string::npos) die("unterminated attribute value");
            value = html.substr(a + 1, close - a - 1);
            a = close + 1;
          } else {
            std::size_t v = a;
            while (v < tag_end && !std::isspace(static_cast<unsigned char>(html[v]))) ++v;
            value = html.substr(a, v - a);
            a = v;
          }
        }
        if (attr == "src") src = value;
        if (attr == "href") href = value;
        if (attr.empty()) ++a;
      }
      const std::string& target = tag == "link" ? href : src;
      if (!target.empty()) {
        if (auto key = local_key(target); !key.empty()) {
          if (std::none_of(refs.begin(), refs.end(), [&](const Reference& r) { return r.key == key; }))
            refs.push_back({key, tag == "script"});
        }
      } else if (tag == "script" || tag == "style") {
        const std::size_t close = lower(html).find("</" + tag, tag_end);
        if (close == std::string::npos) die("unterminated <" + tag + "> element");
        const std::string body = html.substr(tag_end + 1, close - tag_end - 1);
        if (!body.empty()) inline_sources.push_back({tag == "script", body});
        pos = close;
        continue;
      }
    }
    pos = tag_end + 1;
  }
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string depfile_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: qm_embed_page <dist-dir> <out.cpp> <function-name> <depfile>");
  if (sodium_init() < 0) die("libsodium failed to initialise");
  const fs::path dist = argv[1];
  const fs::path out_path = argv[2];
  const std::string function = argv[3];
  const fs::path depfile = argv[4];

  const fs::path document_path = dist / "index.html";
  const std::string document = read_file(document_path);
  std::vector<Reference> refs;
  std::vector<InlineSource> inline_sources;
  scan_document(document, refs, inline_sources);

  struct Entry {
    std::string key;
    fs::path path;
    std::string compressed;
  };
  std::vector<Entry> entries{{"/index.html", document_path, compress(document)}};
  std::vector<std::string> script_sources;
  for (const auto& ref : refs) {
    if (ref.key == "/index.html") continue;
    const fs::path path = dist / ref.key.substr(1);
    if (!fs::is_regular_file(path))
      die("the page refers to \"" + ref.key + "\", which is not in " + dist.string());
    const std::string bytes = read_file(path);
    if (ref.is_script) script_sources.push_back(sha256_source(bytes));
    entries.push_back({ref.key, path, compress(bytes)});
  }

  std::ostringstream cpp;
  cpp << "// Generated by qm_embed_page from " << dist.string() << "; do not edit.\n"
      << "#include \"context/asset_table.h\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    cpp << "alignas(16) const unsigned char kFile" << i << "[] = {";
    for (std::size_t b = 0; b < entries[i].compressed.size(); ++b) {
      if (b % 24 == 0) cpp << "\n";
      cpp << static_cast<unsigned>(static_cast<unsigned char>(entries[i].compressed[b])) << ",";
    }
    cpp << "\n};\n";
  }
  cpp << "template <std::size_t N>\nstd::string_view bytes(const unsigned char (&a)[N]) {\n"
      << "  return {reinterpret_cast<const char*>(a), N};\n}\n}  // namespace\n\n"
      << "namespace qm::context {\n\nAssetTable " << function << "() {\n  return AssetTable(\n      {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    cpp << "          {" << cpp_string(entries[i].key) << ", bytes(kFile" << i << ")},\n";
  cpp << "      },\n      {\n";
  for (const auto& s : script_sources)
    cpp << "          {CspSource::Kind::kScript, " << cpp_string(s) << "},\n";
  cpp << "      },\n      {\n          {\"/index.html\", {\n";
  for (const auto& s : inline_sources)
    cpp << "              {CspSource::Kind::" << (s.is_script ? "kScript" : "kStyle") << ", "
        << cpp_string(sha256_source(s.text)) << "},\n";
  cpp << "          }},\n      });\n}\n\n}  // namespace qm::context\n";

  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << cpp.str();
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, out_path);
  std::ofstream dep(depfile);
  dep << depfile_escape(out_path.string()) << ":";
  for (const auto& e : entries) dep << " " << depfile_escape(fs::absolute(e.path).string());
  dep << "\n";
  return dep ? 0 : 1;
}

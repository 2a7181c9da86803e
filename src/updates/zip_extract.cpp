/*
 * Extracts a ZIP package held in memory into a folder with libzip: extract_zip opens the bytes
 * read-only, walks the entries in index order, checks each name with is_safe_entry_name, creates
 * folders for names ending in "/" and for each file's parent, and copies each file through
 * extract_entry. The first failing entry stops the whole extraction with false, and anything
 * already written stays on disk.
 */
#include "updates/zip_extract.h"

#include <zip.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/files/files.h"
#include "platform/files/path_text.h"
#include "updates/zip_entry_name.h"

namespace qm::updates {
namespace fs = std::filesystem;
namespace {

// What the installer reads; only the owner may touch it.
constexpr auto kOwnerOnly = fs::perms::owner_all;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& to) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return false;
  // A new file only: an entry named twice, or a name already taken, is never written through.
  platform::files::NewFile out;
  if (platform::files::NewFile::create_exclusive(to, out) != platform::files::CreateStatus::kCreated)
    return false;
  // Copied in 64 KiB chunks; zip_fread gives a negative count on a read error and 0 at the end of
  // the entry.
  char buffer[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (!out.write_all(std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
  out.close();
  std::error_code ec;
  // Set after closing, replacing whatever the file was created with by owner read, write and
  // execute; a failure here fails the entry.
  fs::permissions(to, kOwnerOnly, fs::perm_options::replace, ec);
  return !ec;
}

}  // namespace

bool extract_zip(std::string_view package, const fs::path& dir) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 libzip neither copies nor frees the buffer, so `package` must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return false;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  // When opening fails the source is still owned here and must be freed; once opened, the archive
  // owns it and zip_discard frees it.
  if (!archive) {
    zip_source_free(source);
    return false;
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return false;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return false;
    std::string_view name = raw;
    if (!is_safe_entry_name(name)) return false;
    // A folder entry only creates its folder, with the trailing slash dropped before the path is
    // built.
    if (name.back() == '/') {
      if (!platform::files::create_directories(
              dir / platform::files::utf8_to_path(name.substr(0, name.size() - 1))))
        return false;
      continue;
    }
    fs::path target = dir / platform::files::utf8_to_path(name);
    if (!platform::files::create_directories(target.parent_path())) return false;
    if (!extract_entry(archive.get(), i, target)) return false;
  }
  return true;
}

}  // namespace qm::updates

#pragma once
// A TOML document editor that keeps the text of everything it is not asked to change.
//
// parse() checks the text as a TOML 1.0 document and splits it into a lossless model: comment and
// blank lines, key-value lines and section headers, each kept as written. The editing calls work on
// the root table and on tables directly below it; render() writes the document back, byte for byte
// where nothing changed, with these normalisations: a UTF-8 byte-order mark is dropped, and each
// key-value line and header line ends in one line feed (comment lines, blank lines and line ends
// inside multi-line values keep their own).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm::config_sync {

// A value this editor writes: a text or a boolean.
using Scalar = std::variant<std::string, bool>;

// One key and its value for a new table, written in the given order.
using NewEntry = std::pair<std::string, Scalar>;

// What a key of the root table holds.
enum class EntryKind {
  kMissing,
  kString,         // a key-value holding a text
  kInlineTable,    // a key-value holding an inline table
  kOtherValue,     // a key-value holding any other value (number, boolean, date, array)
  kTable,          // a table: its own section, a section below it, or dotted keys through it
  kArrayOfTables,  // an array of tables ([[key]])
};

class Document {
 public:
  // Nullopt when the text is not a valid TOML 1.0 document. An empty text is an empty document.
  static std::optional<Document> parse(std::string_view text);
  // As parse(), but the document reads `text` where it lies instead of keeping a copy of it: the
  // text must stay in place and unchanged for as long as the document lives.
  static std::optional<Document> parse_borrowing(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  EntryKind root_kind(std::string_view key) const;
  bool root_has(std::string_view key) const { return root_kind(key) != EntryKind::kMissing; }
  // The decoded text of a root key-value that holds a text; nullopt for any other kind.
  std::optional<std::string> root_string(std::string_view key) const;

  // Removes a root key with everything it owns: its key-value line(s) with the comment and blank
  // lines leading up to each, and its sections with theirs. False when the key is absent.
  bool remove_root(std::string_view key);

  // Sets a root key. An existing key-value keeps its key text, place, indentation and the comment
  // lines above it; the new value follows "=" after one space and a trailing comment is dropped.
  // A key that held a table is removed first; a new key goes after the root's last key-value.
  void set_root_value(std::string_view key, const Scalar& value);

  // Adds an empty table with a header of its own under the root. False when the key exists.
  bool add_root_table(std::string_view key);

  // Sets `key` inside the root table `table_key` to a new table with a header of its own holding
  // `entries` in order. An existing entry of that name is replaced whole (its keys, sub-tables and
  // the comment lines above its headers go) and the new table takes its place among the keys.
  // False (and nothing changes) when `table_key` is not a table.
  bool set_subtable(std::string_view table_key, std::string_view key, const std::vector<NewEntry>& entries);

  std::string render() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  static std::optional<Document> read(std::string_view text, bool copy);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::config_sync

#include "config_sync/toml/toml_document.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>

#include <toml++/toml.h>

#include "config_sync/toml/toml_scan.h"
#include "config_sync/toml/toml_strings.h"

namespace qm::config_sync {
namespace {

using detail::line_end_length;
using detail::render_key;
using detail::render_string;
using detail::skip_ws;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A table's keys beyond this many are also found through a hash index.
constexpr std::size_t kIndexThreshold = 16;

// Deeper nesting than this is refused before the full parser sees it: that parser descends
// recursively and would run out of stack long before an 8 MiB text runs out of dots.
constexpr std::size_t kMaxNesting = 400;

// The full parser's tree is freed here, before this editor takes any memory of its own: its many
// small blocks then make room for the editor's few large ones, which would otherwise take fresh
// pages while the tree still holds the old ones.
bool is_valid_toml(std::string_view text) {
  if (detail::nesting_estimate(text) > kMaxNesting) return false;
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

// How many times `c` occurs in `s`.
std::size_t count_of(std::string_view s, char c) {
  std::size_t count = 0;
  for (std::size_t p = s.find(c); p != std::string_view::npos; p = s.find(c, p + 1)) ++count;
  return count;
}

}  // namespace

// One key-value line (a value may span lines). The views point into the document's source text or
// into text the document owns; each piece is written back as it is held. Key-values are most of a
// file, so an entry is kept small: the comment lines before it and the comment behind it are
// lengths, as they lie right next to the key and the value.
struct Entry {
  std::string_view key_text;              // indentation, the key as written and the spacing before "="
  std::string_view value_text;            // the spacing after "=" and the value as written
  std::size_t prefix_length = 0;          // comment and blank lines right before key_text
  std::size_t suffix_length = 0;          // spacing and comment right behind value_text, no line end
  const std::string* new_text = nullptr;  // the text of a value this document wrote (its own text)
  EntryKind kind = EntryKind::kOtherValue;
  bool removed = false;

  std::string_view prefix() const { return {key_text.data() - prefix_length, prefix_length}; }
  std::string_view suffix() const { return {value_text.data() + value_text.size(), suffix_length}; }
};

struct Section {
  std::string_view prefix;       // comment and blank lines before the header
  std::string_view header_text;  // indentation, the header as written, spacing and comment; no line end
  std::size_t position = kNone;  // order among the headers read; kNone for a new section
  // The key-values read under the header lie together in Impl::entries; those added by edits
  // follow them, wherever they are.
  std::size_t first_read = 0;
  std::size_t read_count = 0;
  std::vector<std::size_t> added;
  bool removed = false;
};

// A child of a table is a node of the tree or, for a key-value, the key-value itself: its place
// in Impl::entries with this bit set. Values, most of a file, then need no node of their own.
constexpr std::size_t kValueRef = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
constexpr bool is_value(std::size_t child) { return child != kNone && (child & kValueRef) != 0; }
constexpr std::size_t value_ref(std::size_t entry) { return entry | kValueRef; }
constexpr std::size_t entry_of(std::size_t child) { return child & ~kValueRef; }

// The logical table tree, in an arena so that deep key paths need no recursion.
struct Node {
  enum class Kind { kTable, kImplicit, kDotted, kArray };
  Kind kind = Kind::kTable;
  std::size_t section = kNone;        // kTable: its section
  std::vector<std::size_t> elements;  // kArray: one table node per [[header]]
  // Keys point into the source or the document's own text, in the order they first appeared.
  std::vector<std::pair<std::string_view, std::size_t>> children;
  // Places in children by the hash of their key, open addressing with linear probing, kNone for
  // a free slot; only for tables with many keys. One array, so a large table costs no block per key.
  std::vector<std::size_t> index;

  bool indexed() const { return children.size() > kIndexThreshold; }

  void index_place(std::size_t place) {
    const std::size_t mask = index.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(children[place].first) & mask;
    while (index[slot] != kNone) slot = (slot + 1) & mask;
    index[slot] = place;
  }

  // Rebuilds the index with at least twice as many slots as keys, or drops it for a small table.
  void reindex() {
    index.clear();
    if (!indexed()) return;
    index.assign(std::bit_ceil(children.size() * 2), kNone);
    for (std::size_t i = 0; i < children.size(); ++i) index_place(i);
  }
};

struct Document::Impl {
  std::string copied_source;  // the text, unless the caller keeps it for the document's lifetime
  std::string_view source;
  std::deque<std::string> owned;  // decoded keys and text written by edits; a deque keeps views valid
  // Sections and nodes hold arrays of their own, so they sit in deques, which grow without moving
  // them; key-values are plain data and sit in one array.
  std::deque<Section> sections;  // [0] is the root table's own key-values
  std::vector<Entry> entries;    // every key-value of every section
  std::string_view trailing;     // comment and blank lines that end the file
  std::deque<Node> nodes;        // [0] is the root table

  std::string_view own(std::string text) { return owned.emplace_back(std::move(text)); }

  // Adds a key-value just read; it belongs to the section read last.
  void add_read_entry(const Entry& entry) {
    entries.push_back(entry);
    ++sections.back().read_count;
  }

  // The place of `key` among the children of `node`; kNone when it has no such child.
  std::size_t find_place(std::size_t node, std::string_view key) const {
    const Node& n = nodes[node];
    if (n.indexed()) {
      const std::size_t mask = n.index.size() - 1;
      for (std::size_t slot = std::hash<std::string_view>{}(key)&mask; n.index[slot] != kNone;
           slot = (slot + 1) & mask) {
        if (n.children[n.index[slot]].first == key) return n.index[slot];
      }
      return kNone;
    }
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      if (n.children[i].first == key) return i;
    }
    return kNone;
  }

  std::size_t find_child(std::size_t node, std::string_view key) const {
    const std::size_t place = find_place(node, key);
    return place == kNone ? kNone : nodes[node].children[place].second;
  }

  // Adds a key-value at the end of a section; its place in `entries`.
  std::size_t add_entry(std::size_t section, const Entry& entry) {
    entries.push_back(entry);
    sections[section].added.push_back(entries.size() - 1);
    return entries.size() - 1;
  }

  std::size_t new_node(Node::Kind kind) {
    nodes.emplace_back().kind = kind;
    return nodes.size() - 1;
  }

  void add_child(std::size_t parent, std::string_view key, std::size_t child) {
    Node& n = nodes[parent];
    n.children.emplace_back(key, child);
    if (!n.indexed()) return;
    if (n.children.size() * 2 > n.index.size()) {
      n.reindex();
    } else {
      n.index_place(n.children.size() - 1);
    }
  }

  void erase_child(std::size_t parent, std::size_t place) {
    Node& n = nodes[parent];
    n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(place));
    n.reindex();
  }

  // Places a key-value with the key `path` below `table`; false when the key path runs into a value.
  bool insert_entry(std::size_t table, std::size_t entry_index, const std::vector<std::string_view>& path) {
    std::size_t node = table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      std::size_t child = find_child(node, path[i]);
      if (child == kNone) {
        child = new_node(Node::Kind::kDotted);
        add_child(node, path[i], child);
      } else if (is_value(child) || nodes[child].kind == Node::Kind::kArray) {
        return false;
      }
      node = child;
    }
    if (find_child(node, path.back()) != kNone) return false;
    add_child(node, path.back(), value_ref(entry_index));
    return true;
  }

  // Places a header section in the tree and returns its table node, kNone on a conflict.
  std::size_t insert_section(std::size_t section, const std::vector<std::string_view>& path, bool array) {
    std::size_t node = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      std::size_t child = find_child(node, path[i]);
      if (child == kNone) {
        child = new_node(Node::Kind::kImplicit);
        add_child(node, path[i], child);
      } else if (is_value(child)) {
        return kNone;
      }
      if (nodes[child].kind == Node::Kind::kArray) {
        if (nodes[child].elements.empty()) return kNone;
        child = nodes[child].elements.back();
      }
      node = child;
    }
    std::size_t child = find_child(node, path.back());
    if (array) {
      if (child == kNone) {
        child = new_node(Node::Kind::kArray);
        add_child(node, path.back(), child);
      } else if (is_value(child) || nodes[child].kind != Node::Kind::kArray) {
        return kNone;
      }
      const std::size_t element = new_node(Node::Kind::kTable);
      nodes[element].section = section;
      nodes[child].elements.push_back(element);
      return element;
    }
    if (child == kNone) {
      child = new_node(Node::Kind::kTable);
      add_child(node, path.back(), child);
    } else if (!is_value(child) &&
               (nodes[child].kind == Node::Kind::kImplicit || nodes[child].kind == Node::Kind::kDotted)) {
      nodes[child].kind = Node::Kind::kTable;
    } else {
      return kNone;
    }
    nodes[child].section = section;
    return child;
  }

  // Marks everything below `node` as gone: key-value lines and whole sections.
  void remove_subtree(std::size_t node) {
    std::vector<std::size_t> stack{node};
    while (!stack.empty()) {
      const std::size_t n = stack.back();
      stack.pop_back();
      if (is_value(n)) {
        entries[entry_of(n)].removed = true;
        continue;
      }
      Node& current = nodes[n];
      if (current.kind == Node::Kind::kTable && current.section != kNone) {
        sections[current.section].removed = true;
      }
      for (const std::size_t e : current.elements) stack.push_back(e);
      for (const auto& kv : current.children) stack.push_back(kv.second);
    }
  }

  Entry make_entry(std::string_view key, const Scalar& value) {
    Entry e;
    e.key_text = own(render_key(key) + " ");
    set_value(e, value);
    return e;
  }

  void set_value(Entry& e, const Scalar& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      e.value_text = own(" " + render_string(*text));
      e.kind = EntryKind::kString;
      e.new_text = &owned.emplace_back(*text);
    } else {
      e.value_text = std::get<bool>(value) ? " true" : " false";
      e.kind = EntryKind::kOtherValue;
      e.new_text = nullptr;
    }
    e.suffix_length = 0;
  }

  std::size_t add_section(const std::vector<std::string_view>& path) {
    Section s;
    std::string header = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) header += '.';
      header += render_key(path[i]);
    }
    header += ']';
    s.header_text = own(std::move(header));
    sections.push_back(std::move(s));
    return sections.size() - 1;
  }

  bool parse(std::string_view text);
  std::vector<std::size_t> section_order() const;
};

bool Document::Impl::parse(std::string_view s) {
  sections.emplace_back();  // the root table's own key-values
  sections[0].position = 0;
  nodes.emplace_back();  // the root table
  nodes[0].section = 0;
  std::size_t current_table = 0;
  std::size_t pending = 0;  // start of the comment and blank lines not yet given to a line
  std::size_t pos = 0;
  std::size_t headers = 0;
  std::vector<std::string_view> key_path;  // the key being read, reused from line to line
  // Room for every key-value at once, as growing the array step by step would copy it and take
  // fresh memory each time. Each key-value has an "=" and a line of its own; the lines are only
  // counted when the text is dense with "=" (in comments or strings, say), as counting costs a pass.
  std::size_t room = count_of(s, '=');
  if (room > s.size() / 16) room = std::min(room, count_of(s, '\n') + 1);
  entries.reserve(room);
  while (pos < s.size()) {
    const std::size_t line_start = pos;
    std::size_t p = skip_ws(s, pos);
    if (p >= s.size()) break;
    if (const std::size_t le = line_end_length(s, p); le > 0) {
      pos = p + le;
      continue;
    }
    if (s[p] == '#') {
      p = detail::comment_end(s, p);
      pos = p + line_end_length(s, p);
      if (pos == p && p < s.size()) return false;
      continue;
    }
    // The end of a line that holds a header or a key-value: spacing, an optional comment, a line end.
    auto finish_line = [&](std::size_t from, std::size_t& content_end, std::size_t& next) {
      std::size_t q = skip_ws(s, from);
      if (q < s.size() && s[q] == '#') q = detail::comment_end(s, q);
      const std::size_t le = line_end_length(s, q);
      if (le == 0 && q < s.size()) return false;
      content_end = q;
      next = q + le;
      return true;
    };
    if (s[p] == '[') {
      const bool array = p + 1 < s.size() && s[p + 1] == '[';
      const auto key_end = detail::scan_key_path(s, p + (array ? 2 : 1), key_path, owned);
      if (!key_end) return false;
      std::size_t q = *key_end;
      if (array) {
        if (q + 1 >= s.size() || s[q] != ']' || s[q + 1] != ']') return false;
        q += 2;
      } else {
        if (q >= s.size() || s[q] != ']') return false;
        q += 1;
      }
      std::size_t content_end = 0;
      std::size_t next = 0;
      if (!finish_line(q, content_end, next)) return false;
      Section section;
      section.prefix = s.substr(pending, line_start - pending);
      section.header_text = s.substr(line_start, content_end - line_start);
      section.position = ++headers;
      section.first_read = entries.size();
      sections.push_back(std::move(section));
      current_table = insert_section(sections.size() - 1, key_path, array);
      if (current_table == kNone) return false;
      pos = pending = next;
      continue;
    }
    const auto key_end = detail::scan_key_path(s, p, key_path, owned);
    if (!key_end || *key_end >= s.size() || s[*key_end] != '=') return false;
    const std::size_t value_start = skip_ws(s, *key_end + 1);
    const auto value = detail::scan_value(s, value_start);
    if (!value) return false;
    std::size_t content_end = 0;
    std::size_t next = 0;
    if (!finish_line(value->end, content_end, next)) return false;
    Entry entry;
    entry.prefix_length = line_start - pending;
    entry.key_text = s.substr(line_start, *key_end - line_start);
    entry.value_text = s.substr(*key_end + 1, value->end - *key_end - 1);
    entry.suffix_length = content_end - value->end;
    entry.kind = value->kind;
    add_read_entry(entry);
    if (!insert_entry(current_table, entries.size() - 1, key_path)) return false;
    pos = pending = next;
  }
  trailing = s.substr(pending);
  return true;
}

// The order in which sections are written: tables walked by key (each table, then its sub-tables,
// in the order their keys first appeared), each sorted by its place in the file read; a table
// without a place takes the place of the table the walk visited before it.
std::vector<std::size_t> Document::Impl::section_order() const {
  std::vector<std::pair<std::size_t, std::size_t>> found;  // (place, section)
  std::size_t last = 0;
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const Node& n = nodes[stack.back()];
    stack.pop_back();
    if (n.kind == Node::Kind::kTable && n.section != kNone) {
      const std::size_t place = sections[n.section].position;
      if (place != kNone) last = place;
      found.emplace_back(last, n.section);
    }
    // Pushed in reverse so that the first key is visited first.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
      if (is_value(it->second)) continue;
      const Node& child = nodes[it->second];
      if (child.kind == Node::Kind::kArray) {
        for (auto e = child.elements.rbegin(); e != child.elements.rend(); ++e) stack.push_back(*e);
      } else {
        stack.push_back(it->second);
      }
    }
  }
  // A stable counting sort: places run from 0 to the number of headers read, and sections of one
  // place keep the walk's order.
  std::size_t last_place = 0;
  for (const auto& f : found) last_place = std::max(last_place, f.first);
  std::vector<std::size_t> next(last_place + 2, 0);
  for (const auto& f : found) ++next[f.first + 1];
  for (std::size_t i = 1; i < next.size(); ++i) next[i] += next[i - 1];
  std::vector<std::size_t> order(found.size());
  for (const auto& f : found) order[next[f.first]++] = f.second;
  return order;
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::optional<Document> Document::parse(std::string_view text) { return read(text, true); }

std::optional<Document> Document::parse_borrowing(std::string_view text) { return read(text, false); }

std::optional<Document> Document::read(std::string_view text, bool copy) {
  if (!is_valid_toml(text)) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  if (copy) {
    impl->copied_source.assign(text);
    text = impl->copied_source;
  }
  impl->source = text;
  if (!impl->parse(impl->source)) return std::nullopt;
  return Document(std::move(impl));
}

EntryKind Document::root_kind(std::string_view key) const {
  const std::size_t node = impl_->find_child(0, key);
  if (node == kNone) return EntryKind::kMissing;
  if (is_value(node)) return impl_->entries[entry_of(node)].kind;
  return impl_->nodes[node].kind == Node::Kind::kArray ? EntryKind::kArrayOfTables : EntryKind::kTable;
}

std::optional<std::string> Document::root_string(std::string_view key) const {
  const std::size_t node = impl_->find_child(0, key);
  if (!is_value(node)) return std::nullopt;
  const Entry& e = impl_->entries[entry_of(node)];
  if (e.kind != EntryKind::kString) return std::nullopt;
  if (e.new_text != nullptr) return *e.new_text;
  return detail::decode_string(e.value_text.substr(skip_ws(e.value_text, 0)));
}

bool Document::remove_root(std::string_view key) {
  const std::size_t place = impl_->find_place(0, key);
  if (place == kNone) return false;
  impl_->remove_subtree(impl_->nodes[0].children[place].second);
  impl_->erase_child(0, place);
  return true;
}

void Document::set_root_value(std::string_view key, const Scalar& value) {
  Impl& d = *impl_;
  const std::size_t place = d.find_place(0, key);
  const std::size_t node = place == kNone ? kNone : d.nodes[0].children[place].second;
  if (is_value(node)) {
    d.set_value(d.entries[entry_of(node)], value);
    return;
  }
  const std::size_t entry = d.add_entry(0, d.make_entry(key, value));
  if (node != kNone) {
    // A table under this name goes whole; the value takes its place among the root's keys.
    d.remove_subtree(node);
    d.nodes[0].children[place].second = value_ref(entry);
    return;
  }
  d.add_child(0, d.own(std::string(key)), value_ref(entry));
}

bool Document::add_root_table(std::string_view key) {
  Impl& d = *impl_;
  if (d.find_child(0, key) != kNone) return false;
  const std::string_view own_key = d.own(std::string(key));
  const std::size_t section = d.add_section({own_key});
  const std::size_t node = d.new_node(Node::Kind::kTable);
  d.nodes[node].section = section;
  d.add_child(0, own_key, node);
  return true;
}

bool Document::set_subtable(std::string_view table_key, std::string_view key,
                            const std::vector<NewEntry>& entries) {
  Impl& d = *impl_;
  const std::size_t table = d.find_child(0, table_key);
  if (table == kNone || is_value(table)) return false;
  const auto kind = d.nodes[table].kind;
  if (kind != Node::Kind::kTable && kind != Node::Kind::kImplicit && kind != Node::Kind::kDotted)
    return false;
  const std::string_view own_key = d.own(std::string(key));
  const std::size_t section = d.add_section({d.own(std::string(table_key)), own_key});
  for (const auto& [k, v] : entries) d.add_entry(section, d.make_entry(k, v));
  const std::size_t place = d.find_place(table, key);
  if (place == kNone) {
    const std::size_t node = d.new_node(Node::Kind::kTable);
    d.nodes[node].section = section;
    d.add_child(table, own_key, node);
    return true;
  }
  // Whatever has that name goes; the new table takes its place among the keys, in the node of
  // the old table when there was one (a key-value has no node).
  std::size_t node = d.nodes[table].children[place].second;
  d.remove_subtree(node);
  if (is_value(node)) {
    node = d.new_node(Node::Kind::kTable);
    d.nodes[table].children[place].second = node;
  }
  d.nodes[node] = Node{};
  d.nodes[node].section = section;
  return true;
}

namespace {

// Writes pieces of text one after another. Pieces that lie next to each other in the source, as
// the untouched lines of a file do, are copied in one step when the run ends.
class PieceWriter {
 public:
  PieceWriter(std::string& out, std::string_view source) : out_(out), source_(source) {}
  ~PieceWriter() { flush(); }

  void add(std::string_view piece) {
    if (piece.empty()) return;
    if (run_in_source_ && piece.data() == run_end_) {
      run_end_ += piece.size();
      return;
    }
    flush();
    run_start_ = piece.data();
    run_end_ = piece.data() + piece.size();
    run_in_source_ = piece.data() >= source_.data() && run_end_ <= source_.data() + source_.size();
  }

  // A single character: part of the run when the source has it right there.
  void add(char c) {
    if (run_in_source_ && run_end_ < source_.data() + source_.size() && *run_end_ == c) {
      ++run_end_;
      return;
    }
    flush();
    out_ += c;
  }

  bool wrote_nothing() const { return out_.empty() && run_start_ == run_end_; }

 private:
  void flush() {
    if (run_start_ != run_end_) out_.append(run_start_, static_cast<std::size_t>(run_end_ - run_start_));
    run_start_ = run_end_ = nullptr;
    run_in_source_ = false;
  }

  std::string& out_;
  std::string_view source_;
  const char* run_start_ = nullptr;
  const char* run_end_ = nullptr;
  bool run_in_source_ = false;  // the run lies inside the source, so a piece right after it extends it
};

}  // namespace

std::string Document::render() const {
  const Impl& d = *impl_;
  std::string out;
  out.reserve(d.source.size() + 1024);
  {
    PieceWriter writer(out, d.source);
    auto write_entry = [&writer](const Entry& e) {
      if (e.removed) return;
      writer.add(e.prefix());
      writer.add(e.key_text);
      writer.add('=');
      writer.add(e.value_text);
      writer.add(e.suffix());
      writer.add('\n');
    };
    auto write_entries = [&write_entry, &d](const Section& s) {
      for (std::size_t i = s.first_read; i < s.first_read + s.read_count; ++i) write_entry(d.entries[i]);
      for (const std::size_t id : s.added) write_entry(d.entries[id]);
    };
    write_entries(d.sections[0]);
    for (const std::size_t index : d.section_order()) {
      if (index == 0) continue;
      const Section& s = d.sections[index];
      if (s.removed) continue;
      if (s.position != kNone) {
        writer.add(s.prefix);
      } else if (!writer.wrote_nothing()) {
        writer.add('\n');
      }
      writer.add(s.header_text);
      writer.add('\n');
      write_entries(s);
    }
    writer.add(d.trailing);
  }
  return out;
}

}  // namespace qm::config_sync

#include "config_sync/toml/toml_document.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>

#include <toml++/toml.h>

#include "config_sync/toml/toml_scan.h"

namespace qm::toml_edit {
namespace {

using detail::line_end_length;
using detail::skip_ws;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A table's keys beyond this many are also found through a hash index.
constexpr std::size_t kIndexThreshold = 16;

// Deeper nesting than this is refused before the full parser sees it: that parser descends
// recursively and would run out of stack long before an 8 MiB text runs out of dots.
constexpr std::size_t kMaxNesting = 400;

bool is_valid_toml(std::string_view text) {
  if (detail::nesting_estimate(text) > kMaxNesting) return false;
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

}  // namespace

// One key-value line (a value may span lines). The views point into the document's source text or
// into text the document owns; each piece is written back as it is held.
struct Entry {
  std::string_view prefix;      // comment and blank lines before the line
  std::string_view key_text;    // indentation, the key as written and the spacing before "="
  std::string_view value_text;  // the spacing after "=" and the value as written
  std::string_view suffix;      // spacing and comment behind the value, no line end
  std::vector<std::string> key_path;
  EntryKind kind = EntryKind::kOtherValue;
  std::optional<std::string> new_text;  // the text of a value this document wrote
  bool removed = false;
};

struct Section {
  std::string_view prefix;       // comment and blank lines before the header
  std::string_view header_text;  // indentation, the header as written, spacing and comment; no line end
  std::vector<std::string> path;
  std::size_t position = kNone;  // order among the headers read; kNone for a new section
  std::vector<Entry> entries;
  bool removed = false;
};

// The logical table tree, in an arena so that deep key paths need no recursion.
struct Node {
  enum class Kind { kTable, kImplicit, kDotted, kArray, kValue };
  Kind kind = Kind::kTable;
  std::size_t section = kNone;        // kTable: its section; kValue: the section holding the entry
  std::size_t entry = kNone;          // kValue: the entry's index in that section
  std::vector<std::size_t> elements;  // kArray: one table node per [[header]]
  std::vector<std::pair<std::string, std::size_t>> children;  // in the order the keys first appeared
  std::unordered_map<std::string, std::size_t> index;         // key -> place in children, for big tables
};

struct Document::Impl {
  std::string source;
  std::deque<std::string> owned;  // text written by edits; a deque keeps views into it valid
  std::vector<Section> sections;  // [0] is the root table's own key-values
  std::string_view trailing;      // comment and blank lines that end the file
  std::vector<Node> nodes;        // [0] is the root table

  std::string_view own(std::string text) { return owned.emplace_back(std::move(text)); }

  std::size_t find_child(std::size_t node, std::string_view key) const {
    const Node& n = nodes[node];
    if (n.children.size() > kIndexThreshold) {
      const auto it = n.index.find(std::string(key));
      return it == n.index.end() ? kNone : n.children[it->second].second;
    }
    for (const auto& [k, child] : n.children) {
      if (k == key) return child;
    }
    return kNone;
  }

  std::size_t child_place(std::size_t node, std::string_view key) const {
    const Node& n = nodes[node];
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      if (n.children[i].first == key) return i;
    }
    return kNone;
  }

  std::size_t new_node(Node::Kind kind) {
    nodes.emplace_back();
    nodes.back().kind = kind;
    return nodes.size() - 1;
  }

  void add_child(std::size_t parent, std::string key, std::size_t child) {
    Node& n = nodes[parent];
    n.children.emplace_back(std::move(key), child);
    if (n.children.size() > kIndexThreshold) {
      if (n.index.empty()) {
        for (std::size_t i = 0; i < n.children.size(); ++i) n.index.emplace(n.children[i].first, i);
      } else {
        n.index.emplace(n.children.back().first, n.children.size() - 1);
      }
    }
  }

  void erase_child(std::size_t parent, std::size_t place) {
    Node& n = nodes[parent];
    n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(place));
    n.index.clear();
    if (n.children.size() > kIndexThreshold) {
      for (std::size_t i = 0; i < n.children.size(); ++i) n.index.emplace(n.children[i].first, i);
    }
  }

  // Places a key-value of `section` below `table`; false when the key path runs into a value.
  bool insert_entry(std::size_t table, std::size_t section, std::size_t entry_index) {
    const auto& path = sections[section].entries[entry_index].key_path;
    std::size_t node = table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      std::size_t child = find_child(node, path[i]);
      if (child == kNone) {
        child = new_node(Node::Kind::kDotted);
        add_child(node, path[i], child);
      } else if (nodes[child].kind == Node::Kind::kValue || nodes[child].kind == Node::Kind::kArray) {
        return false;
      }
      node = child;
    }
    if (find_child(node, path.back()) != kNone) return false;
    const std::size_t leaf = new_node(Node::Kind::kValue);
    nodes[leaf].section = section;
    nodes[leaf].entry = entry_index;
    add_child(node, path.back(), leaf);
    return true;
  }

  // Places a header section in the tree and returns its table node, kNone on a conflict.
  std::size_t insert_section(std::size_t section, bool array) {
    const auto& path = sections[section].path;
    std::size_t node = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      std::size_t child = find_child(node, path[i]);
      if (child == kNone) {
        child = new_node(Node::Kind::kImplicit);
        add_child(node, path[i], child);
      } else if (nodes[child].kind == Node::Kind::kValue) {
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
      } else if (nodes[child].kind != Node::Kind::kArray) {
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
    } else if (nodes[child].kind == Node::Kind::kImplicit || nodes[child].kind == Node::Kind::kDotted) {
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
      Node& current = nodes[n];
      if (current.kind == Node::Kind::kValue) {
        sections[current.section].entries[current.entry].removed = true;
      } else if (current.kind == Node::Kind::kTable && current.section != kNone) {
        sections[current.section].removed = true;
      }
      for (const std::size_t e : current.elements) stack.push_back(e);
      for (const auto& kv : current.children) stack.push_back(kv.second);
    }
  }

  Entry make_entry(std::string_view key, const Scalar& value) {
    Entry e;
    e.key_text = own(render_key(key) + " ");
    e.key_path = {std::string(key)};
    set_value(e, value);
    return e;
  }

  void set_value(Entry& e, const Scalar& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      e.value_text = own(" " + render_string(*text));
      e.kind = EntryKind::kString;
      e.new_text = *text;
    } else {
      e.value_text = std::get<bool>(value) ? " true" : " false";
      e.kind = EntryKind::kOtherValue;
      e.new_text.reset();
    }
    e.suffix = {};
  }

  std::size_t add_section(std::vector<std::string> path) {
    Section s;
    std::string header = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) header += '.';
      header += render_key(path[i]);
    }
    header += ']';
    s.header_text = own(std::move(header));
    s.path = std::move(path);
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
      auto key = detail::scan_key_path(s, p + (array ? 2 : 1));
      if (!key) return false;
      std::size_t q = key->end;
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
      section.path = std::move(key->path);
      section.position = ++headers;
      sections.push_back(std::move(section));
      current_table = insert_section(sections.size() - 1, array);
      if (current_table == kNone) return false;
      pos = pending = next;
      continue;
    }
    auto key = detail::scan_key_path(s, p);
    if (!key || key->end >= s.size() || s[key->end] != '=') return false;
    const std::size_t value_start = skip_ws(s, key->end + 1);
    const auto value = detail::scan_value(s, value_start);
    if (!value) return false;
    std::size_t content_end = 0;
    std::size_t next = 0;
    if (!finish_line(value->end, content_end, next)) return false;
    Entry entry;
    entry.prefix = s.substr(pending, line_start - pending);
    entry.key_text = s.substr(line_start, key->end - line_start);
    entry.value_text = s.substr(key->end + 1, value->end - key->end - 1);
    entry.suffix = s.substr(value->end, content_end - value->end);
    entry.key_path = std::move(key->path);
    entry.kind = value->kind;
    const std::size_t section = sections.size() - 1;
    sections[section].entries.push_back(std::move(entry));
    if (!insert_entry(current_table, section, sections[section].entries.size() - 1)) return false;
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
      const Node& child = nodes[it->second];
      if (child.kind == Node::Kind::kArray) {
        for (auto e = child.elements.rbegin(); e != child.elements.rend(); ++e) stack.push_back(*e);
      } else if (child.kind != Node::Kind::kValue) {
        stack.push_back(it->second);
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> order;
  order.reserve(found.size());
  for (const auto& f : found) order.push_back(f.second);
  return order;
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::optional<Document> Document::parse(std::string_view text) {
  if (!is_valid_toml(text)) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  impl->source.assign(text);
  if (!impl->parse(impl->source)) return std::nullopt;
  return Document(std::move(impl));
}

EntryKind Document::root_kind(std::string_view key) const {
  const std::size_t node = impl_->find_child(0, key);
  if (node == kNone) return EntryKind::kMissing;
  const Node& n = impl_->nodes[node];
  switch (n.kind) {
    case Node::Kind::kValue:
      return impl_->sections[n.section].entries[n.entry].kind;
    case Node::Kind::kArray:
      return EntryKind::kArrayOfTables;
    default:
      return EntryKind::kTable;
  }
}

std::optional<std::string> Document::root_string(std::string_view key) const {
  const std::size_t node = impl_->find_child(0, key);
  if (node == kNone || impl_->nodes[node].kind != Node::Kind::kValue) return std::nullopt;
  const Node& n = impl_->nodes[node];
  const Entry& e = impl_->sections[n.section].entries[n.entry];
  if (e.kind != EntryKind::kString) return std::nullopt;
  if (e.new_text) return e.new_text;
  return detail::decode_string(e.value_text.substr(skip_ws(e.value_text, 0)));
}

bool Document::remove_root(std::string_view key) {
  const std::size_t place = impl_->child_place(0, key);
  if (place == kNone) return false;
  impl_->remove_subtree(impl_->nodes[0].children[place].second);
  impl_->erase_child(0, place);
  return true;
}

void Document::set_root_value(std::string_view key, const Scalar& value) {
  Impl& d = *impl_;
  const std::size_t node = d.find_child(0, key);
  if (node != kNone && d.nodes[node].kind == Node::Kind::kValue) {
    const Node& n = d.nodes[node];
    d.set_value(d.sections[n.section].entries[n.entry], value);
    return;
  }
  d.sections[0].entries.push_back(d.make_entry(key, value));
  const std::size_t entry = d.sections[0].entries.size() - 1;
  if (node != kNone) {
    // A table under this name goes whole; the value takes its place among the root's keys.
    d.remove_subtree(node);
    Node replacement;
    replacement.kind = Node::Kind::kValue;
    replacement.section = 0;
    replacement.entry = entry;
    d.nodes[node] = std::move(replacement);
    return;
  }
  const std::size_t leaf = d.new_node(Node::Kind::kValue);
  d.nodes[leaf].section = 0;
  d.nodes[leaf].entry = entry;
  d.add_child(0, std::string(key), leaf);
}

bool Document::add_root_table(std::string_view key) {
  Impl& d = *impl_;
  if (d.find_child(0, key) != kNone) return false;
  const std::size_t section = d.add_section({std::string(key)});
  const std::size_t node = d.new_node(Node::Kind::kTable);
  d.nodes[node].section = section;
  d.add_child(0, std::string(key), node);
  return true;
}

bool Document::set_subtable(std::string_view table_key, std::string_view key,
                            const std::vector<NewEntry>& entries) {
  Impl& d = *impl_;
  const std::size_t table = d.find_child(0, table_key);
  if (table == kNone) return false;
  const auto kind = d.nodes[table].kind;
  if (kind != Node::Kind::kTable && kind != Node::Kind::kImplicit && kind != Node::Kind::kDotted)
    return false;
  const std::size_t section = d.add_section({std::string(table_key), std::string(key)});
  for (const auto& [k, v] : entries) d.sections[section].entries.push_back(d.make_entry(k, v));
  const std::size_t existing = d.find_child(table, key);
  if (existing != kNone) {
    d.remove_subtree(existing);
    Node replacement;
    replacement.section = section;
    d.nodes[existing] = std::move(replacement);
    return true;
  }
  const std::size_t node = d.new_node(Node::Kind::kTable);
  d.nodes[node].section = section;
  d.add_child(table, std::string(key), node);
  return true;
}

std::string Document::render() const {
  const Impl& d = *impl_;
  std::string out;
  out.reserve(d.source.size() + 1024);
  auto write_entries = [&out](const Section& s) {
    for (const Entry& e : s.entries) {
      if (e.removed) continue;
      out += e.prefix;
      out += e.key_text;
      out += '=';
      out += e.value_text;
      out += e.suffix;
      out += '\n';
    }
  };
  write_entries(d.sections[0]);
  for (const std::size_t index : d.section_order()) {
    if (index == 0) continue;
    const Section& s = d.sections[index];
    if (s.removed) continue;
    if (s.position != kNone) {
      out += s.prefix;
    } else if (!out.empty()) {
      out += '\n';
    }
    out += s.header_text;
    out += '\n';
    write_entries(s);
  }
  out += d.trailing;
  return out;
}

}  // namespace qm::toml_edit

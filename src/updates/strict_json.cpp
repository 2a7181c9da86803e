/*
 * Parses JSON through nlohmann's SAX interface, with a builder that assembles the tree itself so
 * that a repeated key aborts the parse. The builder keeps a stack of pointers to the open
 * containers. Each value goes into the top container, under the last key for an object, or becomes
 * the root when no container is open. A false from any callback, a parse error or a thrown library
 * exception yields nothing.
 */
#include "updates/strict_json.h"

#include <string>
#include <utility>
#include <vector>

namespace qm::updates {
namespace {

using json = nlohmann::json;

// Builds the document itself so that a repeated key can be refused.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    // Only the open object is searched, so the same key in two different objects is accepted.
    if (stack_.back()->contains(k)) return false;
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  json take() { return std::move(root_); }

 private:
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    // Only the top container changes while it is open, so the pointers lower on the stack stay
    // valid even when an array grows.
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  std::string pending_key_;
};

}  // namespace

std::optional<json> parse_strict_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = false;
  try {
    // With strict set, any input left after the first value is an error.
    ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return builder.take();
}

}  // namespace qm::updates

#include "common/strict_json.h"

#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

using json = nlohmann::json;

// Builds the document itself, so that depth and repeated keys are judged as they arrive.
class StrictBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit StrictBuilder(const StrictJsonRules& rules) : rules_(rules) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(number_integer_t v) { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(json(v)); }
  bool string(string_t& v) { return put(json(std::move(v))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(json::object()); }
  bool key(string_t& k) {
    if (rules_.refuse_repeated_keys && stack_.back()->contains(k)) return false;
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

  json take() { return std::move(root_); }

 private:
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<json::array_t&>().back();
    }
    json& slot = parent.get_ref<json::object_t&>()[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    if (static_cast<int>(stack_.size()) >= rules_.max_depth) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  const StrictJsonRules& rules_;
  json root_;
  std::vector<json*> stack_;  // open containers, innermost last
  std::string pending_key_;
};

}  // namespace

bool passes_json_front(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return false;
  return bytes.find('\0') == std::string_view::npos;
}

std::optional<json> parse_strict_json(std::string_view bytes, const StrictJsonRules& rules) {
  StrictBuilder builder(rules);
  if (!sax_parse_strict_json(bytes, builder)) return std::nullopt;
  return builder.take();
}

}  // namespace qm

// The strict policy reader, built on the SAX interface of nlohmann-json: the
// lexer does the JSON grammar, UTF-8 and escape checks, this handler enforces the
// record's shape as the events arrive, so an unknown or repeated member stops the
// reading before its value is looked at, and the catalog tree is built in one pass.
#include "policy/policy_reader.h"

#include "common/strict_json.h"

#include <array>
#include <bitset>
#include <limits>
#include <utility>
#include <vector>

namespace qm::policy {
namespace {

using nlohmann::json;

enum class Field : std::size_t { kSchema, kServiceUrl, kCodexBaseUrl, kDefaultModel, kCatalog, kRevision };
constexpr std::size_t kFieldCount = 6;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "schema", "service_url", "codex_base_url", "default_model", "catalog", "revision"};

// Arrays and objects nest at most this deep, the policy's own value being level 1.
constexpr int kMaxDepth = 127;

// Maps a member name of the object form to its field; none for any other name.
std::optional<Field> policy_field_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

class PolicySax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t v) {
    // Non-negative integers arrive as unsigned, so a signed zero was written "-0":
    // it is held as the floating-point minus zero.
    if (v == 0) return scalar(-0.0);
    return scalar(v);
  }
  bool number_unsigned(number_unsigned_t v) {
    if (in_catalog()) return add(v);
    auto field = next_field();
    if (!field) return false;
    if (*field == Field::kSchema) {
      if (v > std::numeric_limits<std::uint32_t>::max()) return false;
      policy_.schema = static_cast<std::uint32_t>(v);
      return true;
    }
    if (*field == Field::kCatalog) return set_catalog(json(v));
    return false;
  }
  bool number_float(number_float_t v, const string_t&) { return scalar(v); }
  bool string(string_t& v) {
    // Copied, not moved: `v` is the lexer's buffer, which keeps its room for the next token.
    if (in_catalog()) return add(std::as_const(v));
    auto field = next_field();
    if (!field) return false;
    switch (*field) {
      case Field::kServiceUrl:
        policy_.service_url = std::move(v);
        return true;
      case Field::kCodexBaseUrl:
        policy_.codex_base_url = std::move(v);
        return true;
      case Field::kDefaultModel:
        policy_.default_model = std::move(v);
        return true;
      case Field::kRevision:
        policy_.revision = std::move(v);
        return true;
      case Field::kCatalog:
        return set_catalog(json(std::move(v)));
      case Field::kSchema:
        return false;
    }
    return false;
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }

  bool key(string_t& name) {
    if (in_catalog()) {
      pending_key_.assign(name);  // the lexer's buffer keeps its room, as above
      return true;
    }
    // A member of the policy object: judged by its name before its value is read.
    auto field = policy_field_from_name(name);
    if (!field) return false;
    auto index = static_cast<std::size_t>(*field);
    if (seen_.test(index)) return false;
    seen_.set(index);
    expected_ = field;
    return true;
  }

  bool end_object() {
    --depth_;
    if (in_catalog()) return close();
    // The policy object: every field must have occurred.
    return seen_.all();
  }

  bool end_array() {
    --depth_;
    if (in_catalog()) return close();
    return array_index_ == kFieldCount;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

  Policy take() { return std::move(policy_); }

 private:
  enum class Form { kNone, kObject, kArray };

  bool in_catalog() const { return !stack_.empty(); }

  // The field that the next top-level value fills.
  std::optional<Field> next_field() {
    if (form_ == Form::kObject) return std::exchange(expected_, std::nullopt);
    if (form_ == Form::kArray) {
      if (array_index_ >= kFieldCount) return std::nullopt;  // a seventh element
      return static_cast<Field>(array_index_++);
    }
    return std::nullopt;  // a document that is no object or array
  }

  template <class Value>
  bool scalar(Value&& value) {
    if (in_catalog()) return add(std::forward<Value>(value));
    auto field = next_field();
    if (field == Field::kCatalog) return set_catalog(json(std::forward<Value>(value)));
    return false;
  }

  bool set_catalog(json value) {
    policy_.catalog = std::move(value);
    return true;
  }

  // Adds a value, made in place from `value`, to the innermost catalog container; returns it.
  template <class Value>
  json* insert(Value&& value) {
    json& parent = *stack_.back();
    if (auto* array = parent.get_ptr<json::array_t*>())
      return &array->emplace_back(std::forward<Value>(value));
    // A repeated name keeps its last value; try_emplace leaves `value` alone when the name is there.
    auto [slot, added] = parent.get_ptr<json::object_t*>()->try_emplace(std::move(pending_key_), value);
    if (!added) slot->second = json(std::forward<Value>(value));
    return &slot->second;
  }

  template <class Value>
  bool add(Value&& value) {
    insert(std::forward<Value>(value));
    return true;
  }

  bool open(json::value_t type) {
    if (++depth_ > kMaxDepth) return false;
    if (in_catalog()) {
      stack_.push_back(insert(type));
      return true;
    }
    if (form_ == Form::kNone) {
      form_ = type == json::value_t::object ? Form::kObject : Form::kArray;
      return true;
    }
    auto field = next_field();
    if (field != Field::kCatalog) return false;
    policy_.catalog = json(type);
    stack_.push_back(&policy_.catalog);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Policy policy_;
  Form form_ = Form::kNone;
  int depth_ = 0;
  std::bitset<kFieldCount> seen_;
  std::optional<Field> expected_;
  std::size_t array_index_ = 0;
  std::vector<json*> stack_;  // open containers of the catalog, innermost last
  std::string pending_key_;
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Policy> deserialize_policy(std::string_view text) {
  // Nothing but whitespace before the policy's own object or array.
  std::size_t first = 0;
  while (first < text.size() && is_json_whitespace(text[first])) ++first;
  if (first == text.size() || (text[first] != '{' && text[first] != '[')) return std::nullopt;

  PolicySax sax;
  if (!sax_parse_strict_json(text, sax)) return std::nullopt;
  return sax.take();
}

}  // namespace qm::policy

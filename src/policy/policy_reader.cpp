// The strict policy reader: the strict JSON reader does the grammar, UTF-8 and escape
// checks, this handler enforces the record's shape as the events arrive, so an unknown or
// repeated member stops the reading before its value is looked at, and the catalog tree is
// built in one pass.
#include "policy/policy_reader.h"

#include "common/strict_json_reader.h"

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
  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(std::int64_t v) {
    // Non-negative integers arrive as unsigned, so a signed zero was written "-0":
    // it is held as the floating-point minus zero.
    if (v == 0) return scalar(-0.0);
    return scalar(v);
  }
  bool number_unsigned(std::uint64_t v) {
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
  bool number_float(double v) { return scalar(v); }
  bool string(std::string_view v) {
    if (in_catalog()) return add(v);
    auto field = next_field();
    if (!field) return false;
    switch (*field) {
      case Field::kServiceUrl:
        policy_.service_url = v;
        return true;
      case Field::kCodexBaseUrl:
        policy_.codex_base_url = v;
        return true;
      case Field::kDefaultModel:
        policy_.default_model = v;
        return true;
      case Field::kRevision:
        policy_.revision = v;
        return true;
      case Field::kCatalog:
        return set_catalog(json(v));
      case Field::kSchema:
        return false;
    }
    return false;
  }

  bool start_object() { return open(json::value_t::object); }
  bool start_array() { return open(json::value_t::array); }

  bool key(std::string_view name) {
    if (in_catalog()) {
      member_ = &member_named(name);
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
  bool scalar(Value value) {
    if (in_catalog()) return add(value);
    auto field = next_field();
    if (field == Field::kCatalog) return set_catalog(json(value));
    return false;
  }

  bool set_catalog(json value) {
    policy_.catalog = std::move(value);
    return true;
  }

  // The member of the innermost catalog object that the next value fills: made when its name
  // first occurs; a repeated name is filled again, so it keeps its last value.
  json& member_named(std::string_view name) {
    auto& members = stack_.back()->get_ref<json::object_t&>();
    auto it = members.lower_bound(name);
    if (it == members.end() || it->first != name) it = members.emplace_hint(it, std::string(name), nullptr);
    return it->second;
  }

  // Adds a value, made in place from `value`, to the innermost catalog container; returns it.
  template <class Value>
  json* insert(Value value) {
    if (auto* array = stack_.back()->get_ptr<json::array_t*>()) return &array->emplace_back(value);
    *member_ = json(value);
    return member_;
  }

  template <class Value>
  bool add(Value value) {
    insert(value);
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
  json* member_ = nullptr;    // the catalog member that the next value fills
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Policy> deserialize_policy(std::string_view text) {
  // Nothing but whitespace before the policy's own object or array.
  std::size_t first = 0;
  while (first < text.size() && is_json_whitespace(text[first])) ++first;
  if (first == text.size() || (text[first] != '{' && text[first] != '[')) return std::nullopt;

  PolicySax sax;
  if (!read_strict_json(text, sax)) return std::nullopt;
  return sax.take();
}

}  // namespace qm::policy

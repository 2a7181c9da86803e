#pragma once
// Builds a JSON document from the events of our strict reader (strict_json_reader.h), judging
// depth and repeated names as they arrive, so that a refused document is never read further.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

namespace qm {

class StrictJsonBuilder {
 public:
  explicit StrictJsonBuilder(const StrictJsonRules& rules) : rules_(rules) {}

  // The reader's handler interface.
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(std::int64_t v) { return put(v); }
  bool number_unsigned(std::uint64_t v) { return put(v); }
  bool number_float(double v) { return put(v); }
  bool string(std::string_view v) { return put(std::string(v)); }
  bool key(std::string_view k);
  bool start_object() { return open(nlohmann::json::object()); }
  bool end_object() { return close(); }
  bool start_array() { return open(nlohmann::json::array()); }
  bool end_array() { return close(); }

  // Whether the reading was stopped at an opening past the depth limit.
  bool too_deep() const { return too_deep_; }
  // The document; after a refused reading, what was read of it up to the refusal: every
  // value in it is complete but the open containers, which lack their rest.
  nlohmann::json take() { return std::move(root_); }

 private:
  nlohmann::json* place(nlohmann::json value);
  bool put(nlohmann::json value) {
    place(std::move(value));
    return true;
  }
  bool open(nlohmann::json container);
  bool close() {
    stack_.pop_back();
    return true;
  }

  StrictJsonRules rules_;
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;  // open containers, innermost last
  std::string pending_key_;
  bool too_deep_ = false;
};

}  // namespace qm

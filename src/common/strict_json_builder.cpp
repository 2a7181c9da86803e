/*
 * key stores the name that the next placed value goes under. place puts a value at the root,
 * appends it to an open array, or assigns it to that name in an open object. open places a
 * container and pushes a pointer to it, and close pops it.
 */
#include "common/strict_json_builder.h"

#include <utility>

namespace qm {

using json = nlohmann::json;

bool StrictJsonBuilder::key(std::string_view k) {
  pending_key_.assign(k);
  return !(rules_.refuse_repeated_keys && stack_.back()->contains(pending_key_));
}

json* StrictJsonBuilder::place(json value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  json& parent = *stack_.back();
  if (parent.is_array()) {
    auto& elements = parent.get_ref<json::array_t&>();
    elements.push_back(std::move(value));
    return &elements.back();
  }
  json& slot = parent.get_ref<json::object_t&>()[pending_key_];
  slot = std::move(value);
  return &slot;
}

bool StrictJsonBuilder::open(json container) {
  // The stack holds the open containers, so with a limit of 128 the 129th nested opening is
  // refused.
  if (static_cast<int>(stack_.size()) >= rules_.max_depth) {
    too_deep_ = true;
    return false;
  }
  stack_.push_back(place(std::move(container)));
  return true;
}

}  // namespace qm

#pragma once
// The maker's client policy record.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::policy {

struct Policy {
  std::uint32_t schema = 0;
  std::string service_url;
  std::string codex_base_url;
  std::string default_model;
  // A generic JSON value: objects hold each member once, ordered by the bytes of their names.
  nlohmann::json catalog;
  std::string revision;

  bool operator==(const Policy&) const = default;
};

}  // namespace qm::policy

#pragma once
// Direct access to the private Secret Service the tests run against, to look at
// and put in place items behind the program's back.
#include <map>
#include <string>
#include <vector>

namespace qm::testing {

inline const std::string kKeyTarget = "codex-api-key.Quillmote AI Assistant";

struct StoredItem {
  std::map<std::string, std::string> attributes;
  std::string secret;
  std::string content_type;
};

// Every item of the program's schema (type 1) under this target.
std::vector<StoredItem> items_for_target(const std::string& target);
// Removes every item of the program's schema under this target.
void clear_target(const std::string& target);
// Stores a raw secret under this target with the given user-name attribute.
void put_raw(const std::string& target, const std::string& user, const std::string& secret);
// Locks every collection of the service.
void lock_all_collections();

}  // namespace qm::testing

#pragma once
// The two products the launcher installs, and their fixed facts.
#include <array>
#include <string>
#include <string_view>

#include "install/abi.h"

namespace qm::install {

enum class Product { kCodex = 0, kCcSwitch = 1 };

struct ProductFacts {
  std::string_view display_name;     // "install-progress" product, prefix of failure lines
  std::string_view source_catalog;   // opened by name
  std::string_view package_id;       // matched on Id in the source catalog
  abi::PackageMatchField installed_field;
  std::string_view installed_value;  // matched in the installed-packages catalog
  std::string_view installing_phase; // phase text of the Installing progress state
};

const ProductFacts& facts(Product product);

inline constexpr std::array<Product, 2> kProducts{Product::kCodex, Product::kCcSwitch};

// The pattern with every "{name}" replaced by the product's display name.
std::string with_name(std::string_view pattern, Product product);

std::string package_not_found_message(Product product);

}  // namespace qm::install

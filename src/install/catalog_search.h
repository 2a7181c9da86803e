#pragma once
// Whether a product is installed, and finding its package in its source catalog.
#include <chrono>
#include <optional>
#include <string_view>

#include "common/deadline_poll.h"
#include "common/result.h"
#include "install/com_ref.h"
#include "install/product.h"
#include "install/runtime.h"

namespace qm::install {

inline constexpr std::chrono::milliseconds kCatalogWaitLimit{120'000};
inline constexpr std::chrono::milliseconds kCatalogPollInterval{100};

// What the searches need from outside: the runtime's class creation and the clock.
struct CatalogDeps {
  RuntimeDeps runtime;
  PollClock clock;
};

Result<Ref<abi::PackageCatalog>> connect_catalog(abi::PackageCatalogReference* reference, const PollClock& clock);

// No package, the one package whose field equals the value without regard to case, or a
// message when several match.
Result<std::optional<Ref<abi::CatalogPackage>>> find_single_package(const CatalogDeps& deps,
                                                                    abi::PackageCatalog* catalog,
                                                                    abi::PackageMatchField field,
                                                                    std::string_view value);

Result<Ref<abi::CatalogPackage>> find_install_package(const CatalogDeps& deps, abi::PackageManager* manager,
                                                      Product product);

Result<bool> is_product_installed(const CatalogDeps& deps, abi::PackageManager* manager, Product product);

}  // namespace qm::install

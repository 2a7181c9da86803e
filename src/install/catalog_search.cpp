/*
 * Connects to package catalogs and searches them through the package manager's asynchronous
 * interfaces, turning each failed call into a message. connect_catalog and find_single_package
 * each start an operation, wait for it with wait_operation, then read its status and results.
 * find_install_package opens the product's source catalog by name, accepts its source agreements
 * and looks the package up by id. is_product_installed runs the same single-package search over
 * the local installed-packages catalog, using the product's installed field and value. Both reach
 * find_single_package only after connect_catalog has returned a catalog.
 */
#include "install/catalog_search.h"

#include <string>

#include "install/creation.h"
#include "install/operation_wait.h"
#include "install/winrt_error.h"

namespace qm::install {

namespace {

using abi::failed;
using abi::HResult;

// Waits for a catalog connection or a search (taken over and released) and returns its result.
template <typename ResultType>
Result<Ref<ResultType>> wait_operation(Ref<abi::AsyncOperation<ResultType>> operation,
                                       const PollClock& clock) {
  // Waits at most kCatalogWaitLimit, checking every kCatalogPollInterval, and returns whatever
  // failure it reports, so GetResults is only called once the wait has succeeded.
  QM_TRY(wait_while_started(operation.get(), clock, kCatalogWaitLimit, kCatalogPollInterval,
                            text::kSourceStatusFailed, text::kSourceTimeout));
  Ref<ResultType> results;
  HResult hr = operation->GetResults(results.put());
  if (auto failure = call_failure(text::kSourceResultsFailed, hr, results)) return *failure;
  return results;
}

}  // namespace

// Starts ConnectAsync on the reference, waits for it, and accepts the catalog only when the
// connect result's status equals kStatusOk.
Result<Ref<abi::PackageCatalog>> connect_catalog(abi::PackageCatalogReference* reference,
                                                 const PollClock& clock) {
  Ref<abi::ConnectOperation> operation;
  HResult hr = reference->ConnectAsync(operation.put());
  if (auto failure = call_failure(text::kConnectFailed, hr, operation)) return *failure;

  QM_TRY_ASSIGN(Ref<abi::ConnectResult> result, wait_operation(std::move(operation), clock));

  std::int32_t status = 0;
  hr = result->get_Status(&status);
  if (failed(hr)) return code_failure(text::kSourceStatusFailed, hr);
  // The status was read but is not OK: there is no failing HRESULT to show, so fail() gives the
  // plain kSourceUnavailable message instead of code_failure.
  if (status != abi::kStatusOk) return fail(std::string(text::kSourceUnavailable));

  Ref<abi::PackageCatalog> catalog;
  hr = result->get_PackageCatalog(catalog.put());
  if (auto failure = call_failure(text::kCatalogFailed, hr, catalog)) return *failure;
  return catalog;
}

// Builds FindPackagesOptions holding a single filter (field equals value, ignoring case), runs the
// search and decides by the number of matches.
Result<std::optional<Ref<abi::CatalogPackage>>> find_single_package(const CatalogDeps& deps,
                                                                    abi::PackageCatalog* catalog,
                                                                    abi::PackageMatchField field,
                                                                    std::string_view value) {
  QM_TRY_ASSIGN(Ref<abi::FindPackagesOptions> options,
                create_class<abi::FindPackagesOptions>(deps.runtime, abi::kClsidFindPackagesOptions));
  QM_TRY_ASSIGN(Ref<abi::PackageMatchFilter> filter,
                create_class<abi::PackageMatchFilter>(deps.runtime, abi::kClsidPackageMatchFilter));

  HResult hr = filter->put_Field(field);
  if (failed(hr)) return code_failure(text::kFilterFieldFailed, hr);
  hr = filter->put_Option(abi::PackageFieldMatchOption::kEqualsCaseInsensitive);
  if (failed(hr)) return code_failure(text::kFilterOptionFailed, hr);
  {
    OwnedString text_value;
    hr = OwnedString::make(value, text_value);
    if (!failed(hr)) hr = filter->put_Value(text_value.get());
    if (failed(hr)) return code_failure(text::kFilterValueFailed, hr);
  }
  {
    // The filter is appended to the options' own Filters vector, and that vector's reference is
    // released at the end of the block.
    Ref<abi::MatchFilterVector> filters;
    hr = options->get_Filters(filters.put());
    if (auto failure = call_failure(text::kFiltersReadFailed, hr, filters)) return *failure;
    hr = filters->Append(filter.get());
    if (failed(hr)) return code_failure(text::kFiltersAppendFailed, hr);
  }

  Ref<abi::FindPackagesOperation> operation;
  hr = catalog->FindPackagesAsync(options.get(), operation.put());
  if (auto failure = call_failure(text::kFindFailed, hr, operation)) return *failure;

  QM_TRY_ASSIGN(Ref<abi::FindPackagesResult> result, wait_operation(std::move(operation), deps.clock));

  std::int32_t status = 0;
  hr = result->get_Status(&status);
  if (failed(hr)) return code_failure(text::kSearchStatusFailed, hr);
  // A search that completed with a non-OK status is reported without a code, like the connect
  // status above.
  if (status != abi::kStatusOk) return fail(std::string(text::kSearchFailed));

  Ref<abi::MatchResultView> matches;
  hr = result->get_Matches(matches.put());
  if (auto failure = call_failure(text::kMatchesFailed, hr, matches)) return *failure;
  std::uint32_t size = 0;
  hr = matches->get_Size(&size);
  if (failed(hr)) return code_failure(text::kMatchesFailed, hr);

  // For example, 0 matches returns an empty optional rather than an error, 2 matches returns
  // kAmbiguousMatch, and only a size of exactly 1 reaches GetAt(0).
  if (size == 0) return std::optional<Ref<abi::CatalogPackage>>();
  if (size > 1) return fail(std::string(text::kAmbiguousMatch));

  Ref<abi::MatchResult> match;
  hr = matches->GetAt(0, match.put());
  if (auto failure = call_failure(text::kMatchFailed, hr, match)) return *failure;
  Ref<abi::CatalogPackage> package;
  hr = match->get_CatalogPackage(package.put());
  if (auto failure = call_failure(text::kMatchFailed, hr, package)) return *failure;
  return std::optional<Ref<abi::CatalogPackage>>(std::move(package));
}

// Opens the product's source catalog by its name from the facts, sets AcceptSourceAgreements to 1
// before connecting, then searches by package id. A missing package becomes the product's
// not-found message, so a success always carries a package.
Result<Ref<abi::CatalogPackage>> find_install_package(const CatalogDeps& deps, abi::PackageManager* manager,
                                                      Product product) {
  const ProductFacts& product_facts = facts(product);
  Ref<abi::PackageCatalogReference> reference;
  {
    OwnedString name;
    HResult hr = OwnedString::make(product_facts.source_catalog, name);
    if (!failed(hr)) hr = manager->GetPackageCatalogByName(name.get(), reference.put());
    if (auto failure = call_failure(text::kCatalogByNameFailed, hr, reference)) return *failure;
  }
  {
    // If the reference does not offer PackageCatalogReference3, the query's failure code is
    // reported with the same agreements message as a failed put.
    Ref<abi::PackageCatalogReference3> agreements;
    HResult hr = query(reference.get(), agreements);
    if (!failed(hr)) hr = agreements->put_AcceptSourceAgreements(1);
    if (failed(hr)) return code_failure(text::kSourceAgreementsFailed, hr);
  }
  QM_TRY_ASSIGN(Ref<abi::PackageCatalog> catalog, connect_catalog(reference.get(), deps.clock));
  QM_TRY_ASSIGN(
      std::optional<Ref<abi::CatalogPackage>> found,
      find_single_package(deps, catalog.get(), abi::PackageMatchField::kId, product_facts.package_id));
  if (!found) return fail(package_not_found_message(product));
  return std::move(*found);
}

// Searches the installed-packages catalog with the product's installed field and value rather than
// its package id. True means exactly one match; several matches still come back as the ambiguity
// error, not as true.
Result<bool> is_product_installed(const CatalogDeps& deps, abi::PackageManager* manager, Product product) {
  const ProductFacts& product_facts = facts(product);
  Ref<abi::PackageCatalogReference> reference;
  HResult hr = manager->GetLocalPackageCatalog(abi::LocalPackageCatalog::kInstalledPackages, reference.put());
  if (auto failure = call_failure(text::kLocalCatalogFailed, hr, reference)) return *failure;
  QM_TRY_ASSIGN(Ref<abi::PackageCatalog> catalog, connect_catalog(reference.get(), deps.clock));
  QM_TRY_ASSIGN(
      std::optional<Ref<abi::CatalogPackage>> found,
      find_single_package(deps, catalog.get(), product_facts.installed_field, product_facts.installed_value));
  return found.has_value();  // a package found is released at once
}

}  // namespace qm::install

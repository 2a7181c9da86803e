/*
 * Creates the InstallOptions object used by every installation and sets each option in turn,
 * returning the message of the first step that fails. Package agreements live on InstallOptions5
 * and force on InstallOptions4, so each is reached by a query; a failed query is reported with the
 * same message as a failed setter.
 */
#include "install/install_options.h"

#include "install/creation.h"
#include "install/winrt_error.h"

namespace qm::install {

Result<Ref<abi::InstallOptions>> create_install_options(const RuntimeDeps& runtime) {
  using abi::failed;
  QM_TRY_ASSIGN(Ref<abi::InstallOptions> options,
                create_class<abi::InstallOptions>(runtime, abi::kClsidInstallOptions));

  abi::HResult hr = options->put_PackageInstallMode(abi::PackageInstallMode::kSilent);
  if (failed(hr)) return code_failure(text::kInstallModeFailed, hr);
  hr = options->put_PackageInstallScope(abi::PackageInstallScope::kUser);
  if (failed(hr)) return code_failure(text::kInstallScopeFailed, hr);
  {
    Ref<abi::InstallOptions5> options5;
    hr = query(options.get(), options5);
    if (!failed(hr)) hr = options5->put_AcceptPackageAgreements(1);
    if (failed(hr)) return code_failure(text::kPackageAgreementsFailed, hr);
  }
  // Zero means a downloaded installer whose hash does not match is refused.
  hr = options->put_AllowHashMismatch(0);
  if (failed(hr)) return code_failure(text::kHashCheckFailed, hr);
  {
    Ref<abi::InstallOptions4> options4;
    hr = query(options.get(), options4);
    if (!failed(hr)) hr = options4->put_Force(0);
    if (failed(hr)) return code_failure(text::kForceFailed, hr);
  }
  return options;
}

}  // namespace qm::install

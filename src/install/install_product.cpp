/*
 * Installs one product through the package manager and blocks until it is installed, found already
 * present, or has failed. install_product first finds the executable's folder and makes sure the
 * metadata file is there. It then joins the multithreaded apartment, creates the package manager,
 * and returns early when the product is already installed. Otherwise it finds the package, starts
 * the install with fixed options, and attaches a progress handler that forwards events while an
 * active flag is set. After waiting, it checks the result's status, the reboot flag and a second
 * installed check. Apartment and ActiveFlagOwner are scope guards whose destruction order matters.
 */
#include "install/install_product.h"
#include "install/install_product_detail.h"

#include <memory>
#include <string>
#include <utility>

#include "install/catalog_search.h"
#include "install/creation.h"
#include "install/deployment_metadata.h"
#include "install/install_options.h"
#include "install/install_progress.h"
#include "install/operation_wait.h"
#include "install/winrt_error.h"
#include "platform/shell/shell.h"

namespace qm::install {

namespace {

using abi::failed;
using abi::HResult;

// Membership of the multithreaded apartment; left exactly once when it was joined.
class Apartment {
 public:
  // Keeps a reference to the runtime, so the RuntimeDeps must outlive the Apartment; in
  // install_product it is deps.runtime.
  explicit Apartment(const RuntimeDeps& runtime) : runtime_(runtime) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (joined_) runtime_.uninitialize();
  }
  HResult join() {
    HResult status = runtime_.initialize();
    joined_ = !failed(status);  // S_FALSE counts as joined too
    return status;
  }

 private:
  const RuntimeDeps& runtime_;
  bool joined_ = false;
};

// The installation's own reference to the active flag: cleared, then dropped.
class ActiveFlagOwner {
 public:
  // The flag starts true. The destructor stores false before dropping this reference, so a handler
  // still holding its own copy sees false and stops sending events once the installation has
  // ended.
  ActiveFlagOwner() : flag_(std::make_shared<std::atomic<bool>>(true)) {}
  ActiveFlagOwner(const ActiveFlagOwner&) = delete;
  ActiveFlagOwner& operator=(const ActiveFlagOwner&) = delete;
  ~ActiveFlagOwner() {
    flag_->store(false);
    flag_.reset();
  }
  const ActiveFlag& flag() const { return flag_; }

 private:
  ActiveFlag flag_;
};

constexpr std::string_view kWaitTimeout = "{name} 安装等待超时，请先检查 Windows 中的安装状态再重试。";
constexpr std::string_view kResultNotOk = "{name} 安装未完成（0x{code:08X}），请检查网络或安装权限后重试。";
constexpr std::string_view kRebootRequired = "{name} 安装完成，请重启 Windows 后再点击启动GPT。";
constexpr std::string_view kNotConfirmed = "尚未确认 {name} 安装完成，请稍后重试。";

// Fills {name} through with_name, then replaces the {code:08X} placeholder with hex_code of the
// extended error code.
std::string result_not_ok_message(Product product, HResult extended) {
  std::string text = with_name(kResultNotOk, product);
  constexpr std::string_view kCode = "{code:08X}";
  text.replace(text.find(kCode), kCode.size(), hex_code(extended));
  return text;
}

}  // namespace

InstallDeps InstallDeps::system(RuntimeDeps runtime) {
  return InstallDeps{std::move(runtime), PollClock::system(),
                     [] { return platform::shell::current_executable(); },
                     [](const std::filesystem::path& folder) { return ensure_deployment_metadata(folder); }};
}

Result<void> install_product(platform::frame::AppHandle& app, Product product) {
  return install_product(app, product, InstallDeps::system());
}

Result<void> install_product(platform::frame::AppHandle& app, Product product, const InstallDeps& deps) {
  std::optional<std::filesystem::path> executable = deps.executable_path();
  // An empty path counts the same as no path, and a path without a parent has its own message;
  // both are checked before any package manager work starts.
  if (!executable || executable->empty()) return fail(std::string(text::kNoProgramPath));
  std::filesystem::path folder = executable->parent_path();
  if (folder.empty()) return fail(std::string(text::kNoProgramFolder));

  // The metadata file must be in the executable's folder before the apartment is joined; a failure
  // here ends the installation with the metadata's own message.
  QM_TRY(deps.ensure_metadata(folder));

  // The owners below are declared in the reverse of their release order, so every exit
  // (exceptions included) releases the result, the handler, the flag, the operation, the
  // options, the package and the package manager, then leaves the apartment.
  Apartment apartment(deps.runtime);
  if (HResult status = apartment.join(); failed(status)) return code_failure(text::kInitializeFailed, status);

  QM_TRY_ASSIGN(Ref<abi::PackageManager> manager,
                create_class<abi::PackageManager>(deps.runtime, abi::kClsidPackageManager));

  const CatalogDeps catalog_deps{deps.runtime, deps.clock};
  QM_TRY_ASSIGN(const bool installed, is_product_installed(catalog_deps, manager.get(), product));
  // Already installed: success, with no progress event sent at all.
  if (installed) return {};

  // The first event is the preparing phase with no percent, sent only once an install is known to
  // be needed.
  emit_install_progress(app, InstallProgress{std::string(facts(product).display_name),
                                             std::string(kPhasePreparing), std::nullopt});

  QM_TRY_ASSIGN(Ref<abi::CatalogPackage> package, find_install_package(catalog_deps, manager.get(), product));
  QM_TRY_ASSIGN(Ref<abi::InstallOptions> options, create_install_options(deps.runtime));

  Ref<abi::InstallOperation> operation;
  HResult hr = manager->InstallPackageAsync(package.get(), options.get(), operation.put());
  if (auto failure = call_failure(text::kInstallStartFailed, hr, operation)) return *failure;

  ActiveFlagOwner active;
  // adopt takes over the reference that create() hands back, without adding another one.
  auto handler =
      Ref<abi::InstallProgressHandlerAbi>::adopt(InstallProgressHandler::create(app, active.flag(), product, ProgressHandlerDeps::system()));
  (void)operation->put_Progress(handler.get());  // without it the installation just sends no events

  // Waits up to kInstallWaitLimit (1,200,000 ms, that is 20 minutes), polling every 200 ms. The
  // timeout message names the product.
  QM_TRY(wait_while_started(operation.get(), deps.clock, kInstallWaitLimit, kInstallPollInterval,
                            text::kInstallStatusFailed, with_name(kWaitTimeout, product)));

  Ref<abi::InstallResult> result;
  hr = operation->GetResults(result.put());
  if (auto failure = call_failure(text::kInstallResultsFailed, hr, result)) return *failure;

  std::int32_t status = 0;
  hr = result->get_Status(&status);
  if (failed(hr)) return code_failure(text::kInstallResultFailed, hr);
  // A completed install with a non-OK status reads the extended error code, which goes into the
  // message in place of the placeholder.
  if (status != abi::kStatusOk) {
    HResult extended = 0;
    hr = result->get_ExtendedErrorCode(&extended);
    if (failed(hr)) return code_failure(text::kInstallResultFailed, hr);
    return fail(result_not_ok_message(product, extended));
  }

  abi::Boolean reboot = 0;
  hr = result->get_RebootRequired(&reboot);
  if (failed(hr)) return code_failure(text::kRebootFailed, hr);
  // A reboot request ends the step with the restart message even though the result status was OK.
  if (reboot) return fail(with_name(kRebootRequired, product));

  // A second installed check runs after a successful result. If the installed-packages catalog
  // does not list the product yet, the not-confirmed message is returned instead of success.
  QM_TRY_ASSIGN(const bool confirmed, is_product_installed(catalog_deps, manager.get(), product));
  if (!confirmed) return fail(with_name(kNotConfirmed, product));
  return {};
}

}  // namespace qm::install

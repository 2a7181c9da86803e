#pragma once
// The "install-progress" event: its record, and the progress handler that turns the package
// manager's reports on a running installation into events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "install/abi.h"
#include "install/product.h"
#include "platform/frame/app_handle.h"

namespace qm::install {

inline constexpr std::string_view kInstallProgressEvent = "install-progress";
inline constexpr std::string_view kPhasePreparing = "准备中";
inline constexpr std::string_view kPhaseDownloading = "下载中";
inline constexpr std::string_view kPhaseFinishing = "正在完成安装";

struct InstallProgress {
  std::string product;
  std::string phase;
  std::optional<std::uint8_t> percent;
};

// Sends the record as "install-progress"; a failure of the frame is dropped.
void emit_install_progress(platform::frame::AppHandle& app, const InstallProgress& record);

// Shared by an installation and its handler: while true, reports become events.
using ActiveFlag = std::shared_ptr<std::atomic<bool>>;

// What a progress handler reaches outside itself; tests stand in for both.
struct ProgressHandlerDeps {
  // Sends one record: emit_install_progress.
  std::function<void(platform::frame::AppHandle& app, const InstallProgress& record)> send;
  // The system's free-threaded marshaler, without an outer object.
  std::function<abi::HResult(abi::Unknown** marshaler)> create_marshaler;

  static ProgressHandlerDeps system();
};

// The package manager's progress delegate for one installation. Reference counted; callable on
// any thread (agile, free-threaded). No exception leaves its methods: they are called across
// the COM boundary.
class InstallProgressHandler final : public abi::InstallProgressHandlerAbi {
 public:
  // Starts with one reference, the creator's.
  static InstallProgressHandler* create(platform::frame::AppHandle& app, ActiveFlag active, Product product,
                                        ProgressHandlerDeps deps);

  abi::HResult QM_ABI QueryInterface(const abi::Guid& iid, void** object) noexcept override;
  std::uint32_t QM_ABI AddRef() noexcept override;
  std::uint32_t QM_ABI Release() noexcept override;
  abi::HResult QM_ABI Invoke(abi::InstallOperation* operation, abi::InstallProgress report) noexcept override;

 private:
  InstallProgressHandler(platform::frame::AppHandle& app, ActiveFlag active, Product product,
                         ProgressHandlerDeps deps);
  ~InstallProgressHandler() = default;

  // IMarshal through the free-threaded marshaler; the marshaler object holds one reference.
  abi::HResult query_marshal(void** object);

  platform::frame::AppHandle* app_;
  ActiveFlag active_;
  Product product_;
  ProgressHandlerDeps deps_;
  std::atomic<std::uint32_t> ref_count_{1};
};

}  // namespace qm::install

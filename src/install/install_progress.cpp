/*
 * Turns the package manager's install progress into "install-progress" page events and provides
 * the COM handler that receives that progress. progress_record maps each reported state to a phase
 * and, when the fraction is usable, a whole percent. serialize_install_progress writes the record
 * as ordered JSON, and emit_install_progress sends it, swallowing any exception.
 * InstallProgressHandler is a reference-counted callback that forwards reports only while its
 * shared active flag is true. It answers IMarshal queries with a HandlerMarshal that wraps the
 * free-threaded marshaler.
 */
#include "install/install_progress.h"
#include "install/install_progress_detail.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <nlohmann/json.hpp>

#include "install/com_ref.h"
#include "install/runtime.h"

namespace qm::install {

namespace {

// floor(p × 100) in double precision, clamped to 0..255.
std::uint8_t percent_of(double fraction) {
  // Example: 0.4567 gives floor(45.67) = 45, and 1.0 gives 100. The clamp keeps the cast to a byte
  // defined for any value outside 0..255.
  double value = std::floor(fraction * 100.0);
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// Serves IMarshal for the handler through the system's free-threaded marshaler and keeps the
// handler alive while it exists.
class HandlerMarshal final : public abi::Marshal {
 public:
  // ref_count_ starts at 1, which is the reference query_marshal hands to its caller without a
  // further AddRef.
  HandlerMarshal(Ref<abi::Unknown> handler, Ref<abi::Marshal> inner)
      : handler_(std::move(handler)), inner_(std::move(inner)) {}

  // Only IMarshal is answered by this object itself; every other interface is forwarded to the
  // handler.
  abi::HResult QM_ABI QueryInterface(const abi::Guid& iid, void** object) override {
    if (object == nullptr) return abi::kPointer;
    if (iid == abi::kIidMarshal) {
      *object = static_cast<abi::Marshal*>(this);
      AddRef();
      return abi::kOk;
    }
    return handler_->QueryInterface(iid, object);  // one identity: the handler's
  }
  std::uint32_t QM_ABI AddRef() override { return ++ref_count_; }
  std::uint32_t QM_ABI Release() override {
    std::uint32_t left = --ref_count_;
    if (left == 0) delete this;  // the inner marshaler goes first, then the handler's reference
    return left;
  }
  abi::HResult QM_ABI GetUnmarshalClass(const abi::Guid& iid, void* object, std::uint32_t context, void* data,
                                        std::uint32_t flags, abi::Guid* clsid) override {
    return inner_->GetUnmarshalClass(iid, object, context, data, flags, clsid);
  }
  abi::HResult QM_ABI GetMarshalSizeMax(const abi::Guid& iid, void* object, std::uint32_t context, void* data,
                                        std::uint32_t flags, std::uint32_t* size) override {
    return inner_->GetMarshalSizeMax(iid, object, context, data, flags, size);
  }
  abi::HResult QM_ABI MarshalInterface(void* stream, const abi::Guid& iid, void* object,
                                       std::uint32_t context, void* data, std::uint32_t flags) override {
    return inner_->MarshalInterface(stream, iid, object, context, data, flags);
  }
  abi::HResult QM_ABI UnmarshalInterface(void* stream, const abi::Guid& iid, void** object) override {
    return inner_->UnmarshalInterface(stream, iid, object);
  }
  abi::HResult QM_ABI ReleaseMarshalData(void* stream) override { return inner_->ReleaseMarshalData(stream); }
  abi::HResult QM_ABI DisconnectObject(std::uint32_t reserved) override {
    return inner_->DisconnectObject(reserved);
  }

 private:
  // The destructor is private, so the object can only be destroyed through Release.
  ~HandlerMarshal() = default;
  Ref<abi::Unknown> handler_;
  Ref<abi::Marshal> inner_;
  std::atomic<std::uint32_t> ref_count_{1};
};

}  // namespace

// Keys come out in insertion order: product, phase, percent. A missing percent is written as null
// rather than left out.
std::string serialize_install_progress(const InstallProgress& record) {
  nlohmann::ordered_json payload;
  payload["product"] = record.product;
  payload["phase"] = record.phase;
  payload["percent"] =
      record.percent ? nlohmann::ordered_json(*record.percent) : nlohmann::ordered_json(nullptr);
  return payload.dump();
}

void emit_install_progress(platform::frame::AppHandle& app, const InstallProgress& record) {
  try {
    app.emit(kInstallProgressEvent, serialize_install_progress(record));
  } catch (...) {
    // A lost event is not repeated and never fails the installation.
  }
}

// The record starts as the preparing phase with no percent, and any state not handled below keeps
// it that way.
InstallProgress progress_record(Product product, const abi::InstallProgress& report) {
  const ProductFacts& product_facts = facts(product);
  InstallProgress record{std::string(product_facts.display_name), std::string(kPhasePreparing), std::nullopt};
  switch (report.State) {
    case abi::PackageInstallProgressState::kDownloading: {
      record.phase = kPhaseDownloading;
      double fraction = report.DownloadProgress;
      // A download percent is given only when the byte count is nonzero and the fraction is a
      // finite number within 0..1; otherwise the phase is sent without a percent.
      if (report.BytesRequired != 0 && std::isfinite(fraction) && fraction >= 0.0 && fraction <= 1.0) {
        record.percent = percent_of(fraction);
      }
      break;
    }
    case abi::PackageInstallProgressState::kInstalling: {
      // The installing phase text comes from the product's facts, unlike the shared downloading
      // and finishing phases.
      record.phase = product_facts.installing_phase;
      double fraction = report.InstallationProgress;
      // An installing fraction of exactly 0 gives no percent, so the phase first shows without a
      // number. NaN fails both comparisons and is skipped as well.
      if (fraction > 0.0 && fraction <= 1.0) record.percent = percent_of(fraction);
      break;
    }
    case abi::PackageInstallProgressState::kPostInstall:
      record.phase = kPhaseFinishing;
      break;
    default:  // Queued, Finished and any value not known here
      break;
  }
  return record;
}

// Wires in the real emitter and the system's free-threaded marshaler creation; tests pass their
// own through the same struct.
ProgressHandlerDeps ProgressHandlerDeps::system() {
  return ProgressHandlerDeps{emit_install_progress, create_free_threaded_marshaler};
}

InstallProgressHandler::InstallProgressHandler(platform::frame::AppHandle& app, ActiveFlag active,
                                               Product product, ProgressHandlerDeps deps)
    : app_(&app), active_(std::move(active)), product_(product), deps_(std::move(deps)) {}

// The caller takes over the new object's first reference; install_product adopts the pointer
// rather than adding a reference.
InstallProgressHandler* InstallProgressHandler::create(platform::frame::AppHandle& app, ActiveFlag active,
                                                       Product product, ProgressHandlerDeps deps) {
  return new InstallProgressHandler(app, std::move(active), product, std::move(deps));
}

abi::HResult InstallProgressHandler::QueryInterface(const abi::Guid& iid, void** object) noexcept {
  if (object == nullptr) return abi::kPointer;
  // IUnknown, the agile object interface and the handler interface all answer with the same
  // pointer. Reporting the handler as agile lets the system call it from any thread.
  if (iid == abi::kIidUnknown || iid == abi::kIidAgileObject || iid == abi::kIidInstallProgressHandler) {
    *object = static_cast<abi::InstallProgressHandlerAbi*>(this);
    AddRef();
    return abi::kOk;
  }
  // IMarshal is served by a separate HandlerMarshal object. Exceptions from building it are turned
  // into HRESULTs because this method is noexcept, and a throw would end the program.
  if (iid == abi::kIidMarshal) {
    *object = nullptr;
    try {
      return query_marshal(object);
    } catch (const std::bad_alloc&) {
      return abi::kOutOfMemory;
    } catch (...) {
      return abi::kUnexpected;
    }
  }
  *object = nullptr;
  return abi::kNoInterface;
}

abi::HResult InstallProgressHandler::query_marshal(void** object) {
  // This added reference is the one HandlerMarshal will own through `held`.
  AddRef();
  // The marshaler object's reference: released again on every way out before it exists.
  auto held = Ref<abi::Unknown>::adopt(static_cast<abi::InstallProgressHandlerAbi*>(this));
  Ref<abi::Unknown> marshaler;
  Ref<abi::Marshal> marshal;
  abi::HResult hr = deps_.create_marshaler(marshaler.put());
  // A success code that leaves no object is treated as an invalid pointer, so query never runs on
  // null.
  if (!abi::failed(hr) && !marshaler) hr = abi::kPointer;
  if (!abi::failed(hr)) hr = query(marshaler.get(), marshal);
  if (abi::failed(hr)) return hr;
  *object = static_cast<abi::Marshal*>(new HandlerMarshal(std::move(held), std::move(marshal)));
  return abi::kOk;
}

std::uint32_t InstallProgressHandler::AddRef() noexcept { return ref_count_.fetch_add(1) + 1; }

std::uint32_t InstallProgressHandler::Release() noexcept {
  // fetch_sub returns the old value, so subtracting one gives the count left; only the call that
  // brings it to zero deletes the object.
  std::uint32_t left = ref_count_.fetch_sub(1) - 1;
  if (left == 0) delete this;  // the flag goes first, then the handle, then the object
  return left;
}

abi::HResult InstallProgressHandler::Invoke(abi::InstallOperation*, abi::InstallProgress report) noexcept {
  try {
    // Reports that arrive after the installation's owner has cleared the flag are dropped. send is
    // the injected emitter, which is emit_install_progress in the system wiring.
    if (active_->load()) deps_.send(*app_, progress_record(product_, report));
  } catch (...) {
    // A report that cannot be turned into an event is dropped; progress never fails the
    // installation.
  }
  return abi::kOk;
}

}  // namespace qm::install

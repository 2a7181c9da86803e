// The program's side of the HTTPS module: the client's functions, loading the module on the first
// call and handing over. A response keeps the module loaded until it is destroyed; once no request
// and no response is left the module is closed again. Without the module the client cannot be
// built (HttpsFailure::kClientSetup), which every caller already handles.
#include <memory>
#include <string>
#include <utility>

#include "platform/https_module/https_module.h"

namespace qm::platform::https {
namespace {

module_loader::LazyModule& loaded_module() {
  // Never destroyed: a request may still run on another thread while the process ends.
  static auto* const module =
      new module_loader::LazyModule(https_module::kModule, module_loader::Residency::kUnloadWhenIdle);
  return *module;
}

const https_module::Functions& functions(const module_loader::Lease& lease) {
  return lease.table<https_module::Functions>();
}

// The module's response, with the lease that keeps the module's code loaded as long as it lives.
class LeasedResponse final : public HttpsResponse {
 public:
  LeasedResponse(module_loader::Lease lease, std::unique_ptr<HttpsResponse> response)
      : lease_(std::move(lease)), response_(std::move(response)) {}
  int status() const override { return response_->status(); }
  const std::vector<HttpsHeader>& headers() const override { return response_->headers(); }
  std::optional<Body> read_body(std::size_t limit, const ChunkCallback& on_chunk) override {
    try {
      return response_->read_body(limit, on_chunk);
    } catch (...) {
      lease_.keep_module_loaded();
      throw;
    }
  }

 private:
  module_loader::Lease lease_;               // released last,
  std::unique_ptr<HttpsResponse> response_;  // after the module's object is gone
};

}  // namespace

HttpsResult https_get(const HttpsClientSettings& settings, std::string_view url,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  module_loader::Lease lease = loaded_module().acquire();
  if (!lease) return HttpsResult{nullptr, HttpsFailure::kClientSetup};
  HttpsResult result;
  try {
    result = functions(lease).https_get(settings, url, headers);
  } catch (...) {
    lease.keep_module_loaded();
    throw;
  }
  if (result.response)
    result.response = std::make_unique<LeasedResponse>(std::move(lease), std::move(result.response));
  return result;
}

// A response only exists while the module is loaded, so this lease never loads it.
std::optional<std::string_view> HttpsResponse::header(std::string_view name) const {
  const module_loader::Lease lease = loaded_module().acquire();
  return functions(lease).response_header(*this, name);
}

std::string_view builtin_root_bundle() {
  // Copied once: the module that holds the bundle may be closed again.
  static const std::string bundle = [] {
    const module_loader::Lease lease = loaded_module().acquire();
    return lease ? std::string(functions(lease).builtin_root_bundle()) : std::string();
  }();
  return bundle;
}

}  // namespace qm::platform::https

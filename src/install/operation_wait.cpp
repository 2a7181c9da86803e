/*
 * Waits for an asynchronous package-manager operation through poll_until_deadline. The first
 * callback reads the status on each round, and the second runs once the limit has passed. Both
 * query the operation afresh for its async-info interface, so the caller's object only needs to
 * answer that query.
 */
#include "install/operation_wait.h"

#include <optional>
#include <string>

#include "install/com_ref.h"
#include "install/winrt_error.h"

namespace qm::install {

Result<void> wait_while_started(abi::Unknown* operation, const PollClock& clock,
                                std::chrono::milliseconds limit, std::chrono::milliseconds interval,
                                std::string_view status_failed, std::string_view timeout) {
  return poll_until_deadline(
      clock, limit, interval,
      [&]() -> std::optional<Result<void>> {
        Ref<abi::AsyncInfo> info;
        abi::AsyncStatus status{};
        abi::HResult hr = query(operation, info);
        if (!abi::failed(hr)) hr = info->get_Status(&status);
        if (abi::failed(hr)) return Result<void>(code_failure(status_failed, hr));
        // Still started means there is no result yet, so polling goes on after the pause.
        if (status == abi::AsyncStatus::kStarted) return std::nullopt;
        return Result<void>();
      },
      [&]() -> Result<void> {
        Ref<abi::AsyncInfo> info;
        if (!abi::failed(query(operation, info))) info->Cancel();  // not waited for; failures ignored
        return fail(std::string(timeout));
      });
}

}  // namespace qm::install

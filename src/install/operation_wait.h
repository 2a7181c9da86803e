#pragma once
// Waiting for one of the package manager's asynchronous operations to end.
#include <chrono>
#include <string_view>

#include "common/deadline_poll.h"
#include "common/result.h"
#include "install/abi.h"

namespace qm::install {

// Reads the operation's status (the first time at once, then every `interval`) until it is no
// longer started; success then, whether it completed, failed or was cancelled (its results
// tell). A status that cannot be read fails with `status_failed` and the call's code. At
// `limit` the operation is asked to cancel, not waited for, and `timeout` is the message.
Result<void> wait_while_started(abi::Unknown* operation, const PollClock& clock,
                                std::chrono::milliseconds limit, std::chrono::milliseconds interval,
                                std::string_view status_failed, std::string_view timeout);

}  // namespace qm::install

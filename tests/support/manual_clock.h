#pragma once
// A clock for deadline waits that only moves when the code under test pauses, so tests drive
// long deadlines without waiting.
#include <chrono>
#include <vector>

#include "common/deadline_poll.h"

namespace qm::test {

struct ManualClock {
  PollClock::TimePoint now{};
  std::vector<std::chrono::milliseconds> pauses;

  PollClock clock() {
    return PollClock{[this] { return now; },
                     [this](std::chrono::milliseconds pause) {
                       pauses.push_back(pause);
                       now += pause;
                     }};
  }
};

}  // namespace qm::test

#pragma once
// The one way this program waits for something outside it: ask, and if the answer is not
// final, test a deadline and pause. The clock and the pause are injectable so that tests
// drive 20 s, 60 s, 120 s and 1200 s deadlines without waiting.
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace qm {

struct PollClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The monotonic clock and a real pause.
  static PollClock system() {
    return PollClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
  }
};

// Runs `pass` until it yields a value, and returns that value. The deadline (`limit` after the
// first reading of the clock) is tested only after a pass that yielded nothing, so a pass that
// finds the end still counts when it ends past the deadline; at or past the deadline the
// result of `on_deadline` is returned. Between passes the thread pauses `interval`. The first
// pass runs at once.
//   pass:        () -> std::optional<T>
//   on_deadline: () -> T
template <typename Pass, typename OnDeadline>
auto poll_until_deadline(const PollClock& clock, std::chrono::milliseconds limit,
                         std::chrono::milliseconds interval, Pass&& pass, OnDeadline&& on_deadline)
    -> decltype(on_deadline()) {
  const PollClock::TimePoint deadline = clock.now() + limit;
  for (;;) {
    if (auto outcome = pass()) return std::move(*outcome);
    if (clock.now() >= deadline) return on_deadline();
    clock.sleep(interval);
  }
}

}  // namespace qm

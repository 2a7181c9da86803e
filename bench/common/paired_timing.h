#pragma once
// Timing of two operations side by side on a busy machine: each round runs both, in alternating
// order, and the ratio of the two times is taken per round; the median of those ratios is the
// figure. Load from other processes then falls on both sides of a pair alike. Times are this
// thread's CPU time, so time spent waiting for a core does not count. Before each timed side the
// allocator is settled, so that neither side pays for sorting the blocks the other one freed.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qm::bench {

inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct PairedResult {
  double ratio = 0;      // median over rounds of time(measured) / time(reference)
  double measured = 0;   // median seconds of the measured operation
  double reference = 0;  // median seconds of the reference operation
  int rounds = 0;
};

// glibc sorts the small blocks freed since its last large request when the next large request
// comes; one large request outside the timing has it do that now.
inline void settle_allocator() {
  void* volatile block = std::malloc(std::size_t{1} << 16);
  std::free(block);
}

template <class Measured, class Reference>
PairedResult paired_ratio(int rounds, Measured&& measured, Reference&& reference) {
  auto timed = [](auto& operation) {
    settle_allocator();
    const double start = thread_cpu_seconds();
    operation();
    return thread_cpu_seconds() - start;
  };
  std::vector<double> ratios, measured_times, reference_times;
  for (int round = 0; round < rounds; ++round) {
    double m = 0;
    double r = 0;
    if (round % 2 == 0) {
      m = timed(measured);
      r = timed(reference);
    } else {
      r = timed(reference);
      m = timed(measured);
    }
    ratios.push_back(m / r);
    measured_times.push_back(m);
    reference_times.push_back(r);
  }
  return {median(ratios), median(measured_times), median(reference_times), rounds};
}

// The value of "--name=N" among the arguments, else the fallback.
inline int int_option(int argc, char** argv, const char* name, int fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atoi(argv[i] + prefix.size());
  }
  return fallback;
}

}  // namespace qm::bench

#pragma once
// The start-up benchmark's one report from inside a program: the moment of its first page
// message, written once as "message <CLOCK_MONOTONIC ns>" on standard output.
#include <time.h>

#include <cstdio>

namespace qm::bench {

inline void report_first_page_message() {
  static bool reported = false;  // only ever touched on the window thread
  if (reported) return;
  reported = true;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::printf("message %lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  std::fflush(stdout);
}

}  // namespace qm::bench

// What the cache benchmarks report beside their own figures.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace dalvo::bench {

// The process's peak resident memory so far.
inline long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace dalvo::bench

#include "platform/Threads.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tabulon {

namespace {

std::atomic<int32_t> forced{0};

int32_t FromMachine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int32_t>(count > 1024 ? 1024 : count);
}

// Read once: a process that changes its environment later does not change
// the count mid-way.
int32_t Default() {
  static const int32_t count = [] {
    if (const char* text = std::getenv("TABULON_THREADS")) {
      char* end = nullptr;
      const long n = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && n > 0) return static_cast<int32_t>(n > 1024 ? 1024 : n);
    }
    return FromMachine();
  }();
  return count;
}

}  // namespace

int32_t ThreadCount() {
  const int32_t count = forced.load(std::memory_order_relaxed);
  return count > 0 ? count : Default();
}

void SetThreadCount(int32_t count) { forced.store(count > 0 ? count : 0, std::memory_order_relaxed); }

}  // namespace tabulon

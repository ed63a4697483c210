#pragma once

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// Does its work once and returns the seconds that count.
using Timed = std::function<double()>;

inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// By how many MiB the process's resident memory rose at most, looked at every millisecond.
inline double peak_growth_of(const std::function<void()>& work) {
  const auto resident = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
  };
  const std::size_t before = resident();
  std::size_t peak = before;
  {
    const std::jthread sampler([&](const std::stop_token& stop) {
      for (; !stop.stop_requested(); Sleep(1)) peak = std::max(peak, resident());
    });
    work();
  }
  return static_cast<double>(std::max(peak, resident()) - before) / (1 << 20);
}

enum class Target { TimeAtMost, SpeedAtLeast };

// The two take turns, so that the machine's moods fall on both. The first round only warms up.
inline void compare(const std::string& work, int rounds, const Timed& driver, const Timed& baseline,
                    Target target, double limit) {
  std::vector<double> ours;
  std::vector<double> bare;
  for (int round = 0; round <= rounds; ++round) {
    ours.push_back(driver());
    bare.push_back(baseline());
  }
  const auto median = [](std::vector<double>& times) {
    std::sort(times.begin() + 1, times.end());
    return times[1 + (times.size() - 1) / 2];
  };
  const bool by_time = target == Target::TimeAtMost;
  const double ratio = by_time ? median(ours) / median(bare) : median(bare) / median(ours);
  std::printf("%-48s %9.2f ms %9.2f ms   %-5s x %.2f (%s %.2f)%s\n", work.c_str(), median(ours) * 1e3,
              median(bare) * 1e3, by_time ? "time" : "speed", ratio, by_time ? "at most" : "at least", limit,
              (by_time ? ratio <= limit : ratio >= limit) ? "" : "  missed");
  std::fflush(stdout);
}

inline void report_memory(double mebibytes, double limit) {
  std::printf("%-48s %8.1f MiB %12s   at most %.0f MiB%s\n", "  its peak memory", mebibytes, "", limit,
              mebibytes <= limit ? "" : "  missed");
}

}  // namespace standin

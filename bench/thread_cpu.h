// Threads of this process and their CPU time, for the benchmarks that count CPU per side.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace vantrel::bench {

// Thread ids of this process now.
inline std::set<long> Tasks() {
  std::set<long> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tids.insert(std::stol(entry.path().filename().string()));
  }
  return tids;
}

inline std::set<long> Added(const std::set<long>& before, const std::set<long>& after) {
  std::set<long> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  return added;
}

// CPU seconds the threads have run (the scheduler's nanosecond count); threads already gone
// count 0.
inline double CpuSeconds(const std::set<long>& tids) {
  double total = 0;
  for (long tid : tids) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long run_ns = 0;
    if (stat >> run_ns) total += static_cast<double>(run_ns) / 1e9;
  }
  return total;
}

}  // namespace vantrel::bench

#pragma once
// How many threads the run may use: the CPUs the process may run on, never more.
#include <string>

namespace wirax {

// CPUs of the calling thread's affinity mask, cut to the cgroup CPU quota where one is set, and
// lowered (never raised) by OMP_NUM_THREADS. At least 1. Only the speed depends on it.
int runThreadCount();

// The parts, for the tests.
int affinityCpuCount();  // 1 when the mask cannot be read
// CPUs allowed by a cgroup quota, rounded up; 0 when no quota is set (or none can be read).
int cgroupCpuLimit();
// "cpu.max" of cgroup v2 ("max 100000" or "150000 100000"); 0 for no limit.
int cpuLimitOfCpuMax(const std::string& text);
// cpu.cfs_quota_us and cpu.cfs_period_us of cgroup v1 (quota -1: no limit); 0 for no limit.
int cpuLimitOfCfsQuota(const std::string& quota, const std::string& period);
// The first entry of an OMP_NUM_THREADS value ("4" or "4,2"); 0 when absent or not a count.
int threadCountOfOmpValue(const char* value);
// The thread count from the three figures above (a limit of 0 means none).
int combineThreadLimits(int affinity, int cgroupLimit, int ompLimit);

}  // namespace wirax

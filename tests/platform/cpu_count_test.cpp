// The run's thread count: the CPUs the process may run on, a cgroup quota, OMP_NUM_THREADS.
#include "platform/cpu_count.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace wirax {
namespace {

// The limit is quota over period, rounded up: 150000 / 100000 = 1.5 gives 2 threads. A result of 0
// means no limit, which also covers unreadable text and a zero quota.
TEST(CpuCount, CgroupQuotas) {
    struct Case {
        const char* cpuMax;
        int limit;
    };
    const Case v2[] = {{"max 100000", 0},   {"150000 100000", 2}, {"100000 100000", 1},
                       {"50000 100000", 1}, {"400000 100000", 4}, {"", 0},
                       {"garbage", 0},      {"0 100000", 0}};
    for (const Case& c : v2) EXPECT_EQ(cpuLimitOfCpuMax(c.cpuMax), c.limit) << c.cpuMax;
    struct V1 {
        const char *quota, *period;
        int limit;
    };
    const V1 v1[] = {{"-1", "100000", 0}, {"250000", "100000", 3}, {"100000", "100000", 1}, {"", "", 0}};
    for (const V1& c : v1) EXPECT_EQ(cpuLimitOfCfsQuota(c.quota, c.period), c.limit) << c.quota;
}

TEST(CpuCount, OmpNumThreadsOnlyLowersTheCount) {
    struct Case {
        const char* value;
        int count;
    };
    // In a list such as 4,2 the first number counts, while trailing letters as in 3x reject the
    // whole value.
    const Case values[] = {{nullptr, 0}, {"4", 4},   {"4,2", 4}, {"0", 0},
                           {"-3", 0},    {"abc", 0}, {"3x", 0},  {"", 0}};
    for (const Case& c : values)
        EXPECT_EQ(threadCountOfOmpValue(c.value), c.count) << (c.value ? c.value : "unset");
    struct Combine {
        int affinity, cgroup, omp, count;
    };
    // The smallest nonzero limit wins, so 8, 3, 2 gives 2, and with no limit known the count is
    // still 1.
    const Combine combine[] = {{8, 0, 0, 8},  {8, 3, 0, 3},  {8, 0, 2, 2}, {8, 3, 2, 2},
                               {2, 0, 16, 2}, {2, 16, 0, 2}, {0, 0, 0, 1}, {1, 0, 0, 1}};
    for (const Combine& c : combine)
        EXPECT_EQ(combineThreadLimits(c.affinity, c.cgroup, c.omp), c.count)
            << c.affinity << " " << c.cgroup << " " << c.omp;
}

TEST(CpuCount, FollowsTheAffinityMask) {
    // On a thread bound to one CPU of the mask, as under taskset -c.
    int affinity = 0, threads = 0;
    // The binding is done on a separate thread to keep the test's own thread unbound for the
    // checks after the join. A failed assertion leaves only the lambda; both counts then stay 0
    // and the comparisons with 1 fail.
    std::thread bound([&] {
        ASSERT_TRUE(test::bindToFirstCpu());
        affinity = affinityCpuCount();
        threads = runThreadCount();
    });
    bound.join();
    EXPECT_EQ(affinity, 1);
    EXPECT_EQ(threads, 1);
    // Unbound, never more than the mask.
    EXPECT_LE(runThreadCount(), affinityCpuCount());
    EXPECT_GE(runThreadCount(), 1);
}

TEST(CpuCount, OmpNumThreadsOfTheEnvironment) {
    const char* before = std::getenv("OMP_NUM_THREADS");
    // Copied because setenv may invalidate the text getenv returned. The pointer is later only
    // compared with null, to tell an unset variable from an empty one.
    const std::string saved = before != nullptr ? before : "";
    setenv("OMP_NUM_THREADS", "1", 1);
    EXPECT_EQ(runThreadCount(), 1);
    setenv("OMP_NUM_THREADS", "100000", 1);
    // A value far above the other limits must act like no value, hence the 0 in the last argument.
    EXPECT_EQ(runThreadCount(), combineThreadLimits(affinityCpuCount(), cgroupCpuLimit(), 0));
    if (before != nullptr)
        setenv("OMP_NUM_THREADS", saved.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}

}  // namespace
}  // namespace wirax

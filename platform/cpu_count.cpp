/*
 * Works out a thread count from the affinity mask, the cgroup quotas and OMP_NUM_THREADS. Each
 * figure is read and parsed on its own, with 0 standing for no limit in the last two, and
 * combineThreadLimits takes the smallest. Files that are missing or cannot be parsed impose no
 * limit.
 */
#include "platform/cpu_count.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace wirax {

namespace {

// An unreadable file gives an empty string, which readNumber rejects, so it ends up as no limit.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return line;
}

bool readNumber(const std::string& text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && errno == 0 && std::isfinite(value);
}

int limitOf(double quota, double period) {
    if (quota <= 0 || period <= 0) return 0;
    // Rounded up, so a quota of 150000 in a period of 100000 allows 2 threads, and a small
    // fraction still allows 1.
    return std::max(1, static_cast<int>(std::ceil(quota / period)));
}

// The cgroup of this process for a v1 controller ("cpu"), or for v2 (controller empty), from
// /proc/self/cgroup lines "id:controllers:path".
std::string cgroupPath(const std::string& controller) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controller.empty()) {
            // The v2 line has an empty controller list, as in "0::/path".
            if (controllers.empty()) return path;
            continue;
        }
        std::stringstream list(controllers);
        std::string name;
        // Whole names are compared, so "cpu" matches in "cpu,cpuacct" but not in "cpuset".
        while (std::getline(list, name, ','))
            if (name == controller) return path;
    }
    return {};
}

// The directory and its ancestors up to the mount point: a limit on any of them holds.
std::vector<std::string> selfAndAncestors(const std::string& mount, std::string path) {
    std::vector<std::string> dirs;
    // A path of /a/b gives the mount followed by /a/b, then by /a, then the mount itself.
    while (!path.empty() && path != "/") {
        dirs.push_back(mount + path);
        path = path.substr(0, path.find_last_of('/'));
    }
    dirs.push_back(mount);
    return dirs;
}

int smallestLimit(int a, int b) {
    // 0 means no limit here, so a plain minimum would lose the real one.
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

}  // namespace

int affinityCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int cpuLimitOfCpuMax(const std::string& text) {
    std::stringstream in(text);
    std::string quota, period;
    in >> quota >> period;
    double q = 0, p = 0;
    if (quota == "max" || !readNumber(quota, q) || !readNumber(period, p)) return 0;
    return limitOf(q, p);
}

int cpuLimitOfCfsQuota(const std::string& quota, const std::string& period) {
    double q = 0, p = 0;
    if (!readNumber(quota, q) || !readNumber(period, p)) return 0;
    return limitOf(q, p);
}

int cgroupCpuLimit() {
    int limit = 0;
    const std::string v2 = cgroupPath("");
    if (!v2.empty())
        for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
            for (const auto& dir : selfAndAncestors(mount, v2))
                limit = smallestLimit(limit, cpuLimitOfCpuMax(firstLineOf(dir + "/cpu.max")));
    const std::string v1 = cgroupPath("cpu");
    if (!v1.empty())
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
            for (const auto& dir : selfAndAncestors(mount, v1))
                limit = smallestLimit(limit, cpuLimitOfCfsQuota(firstLineOf(dir + "/cpu.cfs_quota_us"),
                                                                firstLineOf(dir + "/cpu.cfs_period_us")));
    return limit;
}

int threadCountOfOmpValue(const char* value) {
    if (value == nullptr) return 0;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    // "4,2" stops at the comma and gives 4, while "4x", "0" and an empty value give 0.
    if (end == value || errno != 0 || n < 1 || (*end != '\0' && *end != ',')) return 0;
    // Capped while still a long, so the narrowing to int cannot overflow.
    return static_cast<int>(std::min<long>(n, 1L << 20));
}

int combineThreadLimits(int affinity, int cgroupLimit, int ompLimit) {
    // An affinity of 8, a quota of 2 and an OMP value of 4 give 2.
    int count = std::max(1, affinity);
    if (cgroupLimit > 0) count = std::min(count, cgroupLimit);
    if (ompLimit > 0) count = std::min(count, ompLimit);
    return count;
}

int runThreadCount() {
    return combineThreadLimits(affinityCpuCount(), cgroupCpuLimit(),
                               threadCountOfOmpValue(std::getenv("OMP_NUM_THREADS")));
}

}  // namespace wirax

// The run's pool of threads: every share at the same time on its own thread, the pool kept between
// rounds and asleep in between, failures rethrown in the order of the shares.
#include "platform/thread_pool.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wirax {
namespace {

TEST(ThreadPool, SharesRunAtTheSameTimeEachOnItsOwnThread) {
    // Every share waits until all have started: this returns only if they run side by side.
    for (int count : {2, 3, 7}) {
        ThreadPool pool(count);
        ASSERT_EQ(pool.size(), count);
        std::mutex mutex;
        std::condition_variable allThere;
        int arrived = 0;
        std::set<std::thread::id> threads;
        std::vector<int> calls(count, 0);
        pool.run(count, [&](int t) {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls[t];
            threads.insert(std::this_thread::get_id());
            ++arrived;
            allThere.notify_all();
            allThere.wait(lock, [&] { return arrived == count; });
        });
        EXPECT_EQ(calls, std::vector<int>(count, 1)) << count;
        EXPECT_EQ(static_cast<int>(threads.size()), count) << count;
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u) << "share 0 runs on the caller";
    }
}

TEST(ThreadPool, KeptForManyRoundsOfAnySizeUpToItsOwn) {
    ThreadPool pool(4);
    long long total = 0;
    for (int round = 0; round < 2000; ++round) {
        const int count = 1 + round % 6;  // 5 and 6 are cut to the pool's 4
        std::vector<long long> part(6, 0);
        pool.run(count, [&](int t) { part[t] = (round + 1) * (t + 1); });
        for (long long p : part) total += p;
        EXPECT_EQ(part[4] + part[5], 0) << "no share beyond the pool's size";
    }
    long long expected = 0;
    for (int round = 0; round < 2000; ++round) {
        const int count = std::min(4, 1 + round % 6);
        for (int t = 0; t < count; ++t) expected += (round + 1) * (t + 1);
    }
    EXPECT_EQ(total, expected);
}

// The caller polls for a short while for its round's end, then sleeps: a round returns only once
// every share has ended and what they wrote is seen, whether the end comes within the poll or long
// after it.
TEST(ThreadPool, ARoundEndsOnlyWhenItsLastShareHasEnded) {
    ThreadPool pool(4);
    for (int lateMs : {0, 1, 5}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<int> ended(4, 0);
            pool.run(4, [&](int t) {
                if (t == 1 + round % 3) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
                ended[t] = round + 1;
            });
            EXPECT_EQ(ended, std::vector<int>(4, round + 1)) << lateMs << " ms late, round " << round;
        }
    }
}

TEST(ThreadPool, TheLowestFailingShareIsRethrownAfterAllHaveEnded) {
    ThreadPool pool(5);
    struct Case {
        std::vector<int> failing;
        int rethrown;  // -1: none
    };
    const Case cases[] = {{{}, -1}, {{3}, 3}, {{4, 1}, 1}, {{0, 2}, 0}, {{4, 3, 2, 1}, 1}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> finished(5);
        int caught = -1;
        try {
            pool.run(5, [&](int t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(t == 1 ? 20 : 0));
                finished[t] = 1;
                for (int f : c.failing)
                    if (f == t) throw std::runtime_error(std::to_string(t));
            });
        } catch (const std::runtime_error& e) {
            caught = std::stoi(e.what());
        }
        EXPECT_EQ(caught, c.rethrown);
        for (int t = 0; t < 5; ++t) EXPECT_EQ(finished[t].load(), 1) << "share " << t << " ran to its end";
    }
    // The pool still serves after failures.
    int sum = 0;
    std::mutex mutex;
    pool.run(5, [&](int t) {
        std::lock_guard<std::mutex> lock(mutex);
        sum += t;
    });
    EXPECT_EQ(sum, 10);
}

TEST(ThreadPool, SharesRunRoundsOfTheirOwnOnTheThreadsThatFollowTheirs) {
    // Three groups of three threads in a pool of nine: each share of the outer round runs a round of
    // its own on its group. All nine inner shares wait until all are there, so this returns only if
    // the groups run at the same time, each inner share on a thread of its own.
    ThreadPool pool(9);
    std::mutex mutex;
    std::condition_variable allThere;
    int arrived = 0;
    std::set<std::thread::id> threads;
    std::vector<int> calls(9, 0);
    pool.run(
        3,
        [&](int g) {
            pool.run(
                3,
                [&](int t) {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++calls[3 * g + t];
                    threads.insert(std::this_thread::get_id());
                    ++arrived;
                    allThere.notify_all();
                    allThere.wait(lock, [&] { return arrived == 9; });
                },
                1 + 3 * g);
        },
        1, 3);
    EXPECT_EQ(calls, std::vector<int>(9, 1));
    EXPECT_EQ(threads.size(), 9u);

    // A failure in an inner round reaches the outer caller, the lowest group's first.
    struct Case {
        std::vector<int> failingGroups;
        int rethrown;
    };
    const Case cases[] = {{{}, -1}, {{2}, 2}, {{2, 1}, 1}};
    for (const Case& c : cases) {
        int caught = -1;
        std::vector<std::atomic<int>> ran(9);
        try {
            pool.run(
                3,
                [&](int g) {
                    pool.run(
                        3,
                        [&](int t) {
                            ++ran[3 * g + t];
                            if (t == 1 && std::count(c.failingGroups.begin(), c.failingGroups.end(), g) > 0)
                                throw std::runtime_error(std::to_string(g));
                        },
                        1 + 3 * g);
                },
                1, 3);
        } catch (const std::runtime_error& e) {
            caught = std::stoi(e.what());
        }
        EXPECT_EQ(caught, c.rethrown);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(ran[i].load(), 1) << i;
    }
    // A round is cut to the threads from its first to the pool's last.
    std::atomic<int> shares{0};
    pool.run(
        5, [&](int) { ++shares; }, 7);
    EXPECT_EQ(shares.load(), 3);
}

// The scheduler states (R, S, ...) of the threads of this process other than the calling one.
std::vector<char> otherThreadStates() {
    std::vector<char> states;
    const std::string self = std::to_string(syscall(SYS_gettid));
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return states;
    while (const dirent* entry = readdir(dir)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream stat("/proc/self/task/" + tid + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');  // the state follows the command name in brackets
        states.push_back(close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?');
    }
    closedir(dir);
    return states;
}

// A small model's rounds use few threads or none: the pool starts a thread when a round first
// needs it, and no other.
TEST(ThreadPool, StartsOnlyTheThreadsItsRoundsUse) {
    // Threads of earlier tests that have ended but not yet left the process do not count.
    const auto live = [] {
        const std::vector<char> states = otherThreadStates();
        return static_cast<std::size_t>(
            std::count_if(states.begin(), states.end(), [](char s) { return s != 'Z' && s != 'X'; }));
    };
    // A thread started and ended first, so that what a runtime starts beside the first thread of a
    // process (a sanitizer's own) is already there.
    std::thread([] {}).join();
    const std::size_t before = live();
    ThreadPool pool(8);
    EXPECT_EQ(pool.size(), 8);
    EXPECT_EQ(live(), before);
    pool.run(1, [](int) {});
    EXPECT_EQ(live(), before);
    std::atomic<int> ran{0};
    pool.run(3, [&](int) { ++ran; });  // pool threads 1 and 2
    EXPECT_EQ(live(), before + 2);
    pool.run(
        2, [&](int) { ++ran; }, 5);  // pool thread 5
    EXPECT_EQ(live(), before + 3);
    pool.run(3, [&](int) { ++ran; });  // the same two again
    EXPECT_EQ(live(), before + 3);
    EXPECT_EQ(ran.load(), 8);
}

TEST(ThreadPool, IdleThreadsSleep) {
    ThreadPool pool(4);
    pool.run(4, [](int) {});
    // A worker that waited by spinning or yielding would be found running; a sleeping one waits in
    // the kernel (state S). Looked at until all sleep, so a slow scheduler only makes it look longer.
    std::vector<char> states;
    bool allAsleep = false;
    for (int look = 0; look < 300 && !allAsleep; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        states = otherThreadStates();
        allAsleep = states.size() >= 3;
        for (char s : states) allAsleep = allAsleep && s == 'S';
    }
    EXPECT_TRUE(allAsleep) << std::string(states.begin(), states.end());
}

// A signal that ends the run must reach the main thread, which holds it back while it replaces
// OUTPUT.WAM; a worker taking it would end the run in the middle of the replacement.
TEST(ThreadPool, WorkersNeverTakeTheSignalsThatEndTheRun) {
    const auto blocked = [] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        int count = 0;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) count += sigismember(&mask, s) == 1;
        return count;
    };
    const int callerBefore = blocked();
    ThreadPool pool(4);
    ASSERT_GT(pool.size(), 1);
    EXPECT_EQ(blocked(), callerBefore);  // the calling thread as it was
    std::vector<int> seen(static_cast<std::size_t>(pool.size()), -1);
    pool.run(pool.size(), [&](int t) { seen[static_cast<std::size_t>(t)] = blocked(); });
    EXPECT_EQ(seen[0], callerBefore);
    for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], 4) << "share " << t;
}

}  // namespace
}  // namespace wirax

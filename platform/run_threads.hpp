#pragma once
// Runs one function on several threads of its own and joins them; a team of threads kept for many
// short rounds.
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace wirax {

// Calls body(t) for t = 0 .. count - 1, share 0 on the calling thread and the others on new threads,
// and returns when all have ended. A share whose thread cannot be started runs on the calling
// thread. The first failing share (lowest t) is rethrown after the join.
template <class Body>
void runOnThreads(int count, const Body& body) {
    if (count <= 1) {
        body(0);
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    auto guarded = [&body, &errors](int t) {
        try {
            body(t);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    std::vector<int> unstarted;
    unstarted.reserve(count - 1);
    for (int t = 1; t < count; ++t) {
        try {
            threads.emplace_back(guarded, t);
        } catch (const std::system_error&) {
            unstarted.push_back(t);
        }
    }
    guarded(0);
    for (int t : unstarted) guarded(t);
    for (auto& thread : threads) thread.join();
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// Threads kept for a sequence of short rounds, where starting new threads each round would cost
// more than the round itself. round(count, body) calls body(t) for t = 0 .. count - 1 (count at most
// size), share 0 on the calling thread, and returns when all have ended; the body must not throw.
// Waiting threads yield rather than sleep: a round follows the previous one within microseconds.
class ThreadTeam {
  public:
    explicit ThreadTeam(int size) {
        threads_.reserve(size > 1 ? size - 1 : 0);
        for (int t = 1; t < size; ++t) {
            try {
                threads_.emplace_back([this, t] { serve(t); });
            } catch (const std::system_error&) {
                break;  // the shares of the threads not started run on the calling thread
            }
        }
    }
    ~ThreadTeam() {
        quit_.store(true, std::memory_order_release);
        for (auto& thread : threads_) thread.join();
    }
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    template <class Body>
    void round(int count, const Body& body) {
        body_ = &body;
        call_ = [](const void* b, int t) { (*static_cast<const Body*>(b))(t); };
        count_ = count;
        done_.store(0, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        body(0);
        const int helpers = static_cast<int>(threads_.size());
        for (int t = helpers + 1; t < count; ++t) body(t);
        while (done_.load(std::memory_order_acquire) < helpers) std::this_thread::yield();
    }

  private:
    void serve(int t) {
        int seen = 0;
        for (;;) {
            int g = generation_.load(std::memory_order_acquire);
            while (g == seen) {
                if (quit_.load(std::memory_order_acquire)) return;
                std::this_thread::yield();
                g = generation_.load(std::memory_order_acquire);
            }
            seen = g;
            if (t < count_) call_(body_, t);
            done_.fetch_add(1, std::memory_order_release);
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<int> generation_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> quit_{false};
    const void* body_ = nullptr;
    void (*call_)(const void*, int) = nullptr;
    int count_ = 0;
};

}  // namespace wirax

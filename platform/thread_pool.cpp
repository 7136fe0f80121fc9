#include "platform/thread_pool.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "platform/check.hpp"
#include "platform/ending_signals.hpp"

namespace wirax {

namespace {

// How long a caller whose own share has ended polls for the round's end before it sleeps. Its
// shares were cut to take as long as its own, so the end is near, and waking a sleeping thread
// through the kernel costs a small model's round a hundred microseconds or more. A worker never
// polls: the next round is seldom that close, and its poll would only burn the CPU.
constexpr auto endPollTime = std::chrono::microseconds(200);

bool pollForEnd(const std::atomic<int>& pending) {
    const auto until = std::chrono::steady_clock::now() + endPollTime;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (pending.load(std::memory_order_acquire) == 0) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

}  // namespace

ThreadPool::ThreadPool(int size) {
    for (int t = 1; t < size; ++t) workers_.push_back(std::make_unique<Worker>());
}

ThreadPool::~ThreadPool() {
    for (auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->quit = true;
        }
        w->wake.notify_one();
    }
    for (auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
}

void ThreadPool::runErased(int count, const void* body, Call call, int first, int stride) {
    Round round;
    round.body = body;
    round.call = call;
    round.shares.resize(static_cast<std::size_t>(count));
    round.pending.store(count - 1, std::memory_order_relaxed);
    {
        // The workers never take a signal that ends the run: it reaches the main thread, which holds
        // it back while it replaces OUTPUT.WAM, so no replacement is cut short.
        std::optional<EndingSignalsHeld> held;
        // Only the workers of this round are woken; the others sleep on, or serve rounds of their own.
        for (int t = 1; t < count; ++t) {
            Worker& w = *workers_[static_cast<std::size_t>(first + t * stride - 2)];
            {
                std::lock_guard<std::mutex> lock(w.mutex);
                WIRAX_ASSERT(w.round == nullptr);  // a thread in two rounds at once
                if (!w.started) {
                    if (!held) held.emplace();
                    try {
                        w.thread = std::thread([this, &w] { serve(w); });
                        w.started = true;
                    } catch (const std::exception&) {  // no thread, or no memory for one
                        round.shares[static_cast<std::size_t>(t)].onCaller = true;
                        std::lock_guard<std::mutex> count(round.mutex);
                        --round.pending;
                        continue;
                    }
                }
                w.round = &round;
                w.share = t;
                w.go = true;
            }
            w.wake.notify_one();
        }
    }
    for (int t = 0; t < count; ++t) {
        Round::Share& own = round.shares[static_cast<std::size_t>(t)];
        if (t > 0 && !own.onCaller) continue;
        try {
            call(body, t);
        } catch (...) {
            own.error = std::current_exception();
        }
    }
    pollForEnd(round.pending);
    {
        // Taken even when the poll saw the end: the last worker lets go of the round's lock before
        // the round may leave the stack.
        std::unique_lock<std::mutex> lock(round.mutex);
        round.done.wait(lock, [&round] { return round.pending.load(std::memory_order_relaxed) == 0; });
    }
    for (const auto& share : round.shares)
        if (share.error) std::rethrow_exception(share.error);
}

void ThreadPool::serve(Worker& w) {
    for (;;) {
        Round* round = nullptr;
        int t = 0;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.wake.wait(lock, [&w] { return w.go || w.quit; });
            if (w.quit) return;
            w.go = false;
            round = w.round;
            t = w.share;
        }
        try {
            round->call(round->body, t);
        } catch (...) {
            round->shares[static_cast<std::size_t>(t)].error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.round = nullptr;  // free for the next round before this one is seen to end
        }
        // Notified under the lock: the round lives on its caller's stack only until it sees the end.
        std::lock_guard<std::mutex> lock(round->mutex);
        if (round->pending.fetch_sub(1, std::memory_order_release) == 1) round->done.notify_one();
    }
}

}  // namespace wirax

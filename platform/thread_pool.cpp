#include "platform/thread_pool.hpp"

#include <exception>
#include <optional>

#include "platform/check.hpp"
#include "platform/ending_signals.hpp"

namespace wirax {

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
    round.pending = count - 1;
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
    {
        std::unique_lock<std::mutex> lock(round.mutex);
        round.done.wait(lock, [&round] { return round.pending == 0; });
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
        if (--round->pending == 0) round->done.notify_one();
    }
}

}  // namespace wirax

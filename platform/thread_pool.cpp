#include "platform/thread_pool.hpp"

#include <system_error>

#include "platform/ending_signals.hpp"

namespace wirax {

ThreadPool::ThreadPool(int size) {
    // The workers never take a signal that ends the run: it reaches the main thread, which holds it
    // back while it replaces OUTPUT.WAM, so no replacement is cut short.
    const EndingSignalsHeld held;
    for (int t = 1; t < size; ++t) {
        auto w = std::make_unique<Worker>();
        Worker* own = w.get();
        try {
            w->thread = std::thread([this, own, t] { serve(*own, t); });
        } catch (const std::system_error&) {
            break;  // fewer threads: the stages ask size() and share their work accordingly
        }
        workers_.push_back(std::move(w));
    }
    errors_.resize(workers_.size() + 1);
}

ThreadPool::~ThreadPool() {
    for (auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->quit = true;
        }
        w->wake.notify_one();
    }
    for (auto& w : workers_) w->thread.join();
}

void ThreadPool::runErased(int count, const void* body, Call call) {
    body_ = body;
    call_ = call;
    for (auto& e : errors_) e = nullptr;
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        pending_ = count - 1;
    }
    // Only the workers of this round are woken; the others sleep on.
    for (int t = 1; t < count; ++t) {
        Worker& w = *workers_[t - 1];
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.go = true;
        }
        w.wake.notify_one();
    }
    try {
        call(body, 0);
    } catch (...) {
        errors_[0] = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> lock(doneMutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }
    for (int t = 0; t < count; ++t)
        if (errors_[t]) std::rethrow_exception(errors_[t]);
}

void ThreadPool::serve(Worker& w, int t) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.wake.wait(lock, [&w] { return w.go || w.quit; });
            if (w.quit) return;
            w.go = false;
        }
        try {
            call_(body_, t);
        } catch (...) {
            errors_[t] = std::current_exception();
        }
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(doneMutex_);
            last = --pending_ == 0;
        }
        if (last) done_.notify_one();
    }
}

}  // namespace wirax

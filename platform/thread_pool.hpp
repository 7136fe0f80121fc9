#pragma once
// The run's threads: each started when a round first needs it (a small model never starts the
// threads it cannot use), kept between evaluations, asleep while there is no work (a caller whose
// own share has ended polls briefly for the others before it sleeps).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/check.hpp"

namespace wirax {

class ThreadPool {
  public:
    // size threads in all, the calling thread included; each is started by the first round that
    // needs it.
    explicit ThreadPool(int size);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(t) for t = 0 .. count - 1 at the same time, share 0 on the calling thread and every
    // other share on a thread of its own (so shares may wait for one another, as long as a share
    // left alone can finish: one whose thread the system refuses to start runs on the calling thread
    // once share 0 has ended), and returns when all have ended. Share t > 0 runs on pool thread first + t *
    // stride - 1 (thread 0 being whichever calls), so a share may run a round of its own on the stride - 1
    // threads that follow its own. Rounds on threads apart from one another may run at the same time; no
    // thread is in two at once. count is cut to the threads there are. A share that throws does not stop the
    // others; once all have ended, the exception of the lowest share that threw is rethrown.
    template <class Body>
    void run(int count, const Body& body, int first = 1, int stride = 1) {
        count = std::min(count, (size() - first) / stride + 1);
        if (count <= 1) {
            body(0);
            return;
        }
        runErased(
            count, &body, [](const void* b, int t) { (*static_cast<const Body*>(b))(t); }, first, stride);
    }

  private:
    using Call = void (*)(const void*, int);
    // One round, on the stack of the thread that runs it.
    struct Round {
        const void* body = nullptr;
        Call call = nullptr;
        std::mutex mutex;
        std::condition_variable done;
        std::atomic<int> pending{0};  // shares still running on workers; changed under the mutex
        struct Share {
            std::exception_ptr error;
            bool onCaller = false;  // its thread could not be started
        };
        std::vector<Share> shares;
    };
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        Round* round = nullptr;  // set from the start of a share until it has ended
        int share = 0;
        bool go = false;
        bool quit = false;
        bool started = false;
        std::thread thread;
    };

    void runErased(int count, const void* body, Call call, int first, int stride);
    void serve(Worker& w);

    std::vector<std::unique_ptr<Worker>> workers_;  // pool thread t is worker t - 1
};

// The threads of one stage: count shares, on the calling thread and the pool threads first ..
// first + count - 2 (count 1 or no pool: the calling thread alone). Decided by the driver's thread
// plan; a stage's results do not depend on it.
struct StageThreads {
    ThreadPool* pool = nullptr;
    int count = 1;
    int first = 1;
    int usable() const {
        return pool == nullptr ? 1 : std::max(1, std::min(count, pool->size() - first + 1));
    }
    // The stage's shares side by side, as ThreadPool::run: at most usable() of them.
    template <class Body>
    void run(int shares, const Body& body) const {
        WIRAX_ASSERT(shares >= 1 && shares <= usable());
        if (pool == nullptr)
            body(0);
        else
            pool->run(shares, body, first);
    }
};

}  // namespace wirax

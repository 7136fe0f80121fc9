#pragma once
// The run's threads: started once, kept between evaluations, asleep while there is no work.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wirax {

class ThreadPool {
  public:
    // size threads in all, the calling thread included; fewer when the system refuses a thread.
    explicit ThreadPool(int size);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(t) for t = 0 .. count - 1 at the same time, share 0 on the calling thread and every
    // other share on a thread of its own (so shares may wait for one another), and returns when all
    // have ended. count is cut to size(). A share that throws does not stop the others; once all
    // have ended, the exception of the lowest share that threw is rethrown. Not to be called from
    // inside a share.
    template <class Body>
    void run(int count, const Body& body) {
        if (count > size()) count = size();
        if (count <= 1) {
            body(0);
            return;
        }
        runErased(count, &body, [](const void* b, int t) { (*static_cast<const Body*>(b))(t); });
    }

  private:
    using Call = void (*)(const void*, int);
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        bool go = false;
        bool quit = false;
        std::thread thread;
    };

    void runErased(int count, const void* body, Call call);
    void serve(Worker& w, int t);

    std::vector<std::unique_ptr<Worker>> workers_;  // worker t - 1 runs share t
    std::mutex doneMutex_;
    std::condition_variable done_;
    int pending_ = 0;  // shares still running on workers
    const void* body_ = nullptr;
    Call call_ = nullptr;
    std::vector<std::exception_ptr> errors_;
};

// The threads of one stage: count shares on the pool (count 1 or no pool: the calling thread alone).
// Decided by the driver's thread plan; a stage's results do not depend on it.
struct StageThreads {
    ThreadPool* pool = nullptr;
    int count = 1;
    int usable() const { return pool == nullptr ? 1 : (count < pool->size() ? count : pool->size()); }
};

}  // namespace wirax

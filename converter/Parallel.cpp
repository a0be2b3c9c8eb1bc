// The pooled threads behind ParallelFor (see Parallel.h): started at the first call, each waits
// for a new round of work, runs it, and reports back.
#include "converter/Parallel.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

class ThreadPool {
public:
    // Starts up to wanted threads; fewer if the system gives no more.
    explicit ThreadPool(unsigned wanted) {
        for (unsigned t = 0; t < wanted; t++) {
            try {
                std::thread(&ThreadPool::Serve, this).detach();
                started_++;
            } catch (...) {
                break;
            }
        }
    }

    unsigned Size() const { return started_; }

    void Run(const std::function<void()>& work, unsigned extra) {
        // One round at a time: a loop started from inside a round (or beside one, from another
        // thread) runs on its own thread only.
        if (running_.exchange(true)) {
            work();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(lock_);
            work_ = &work;
            seats_ = std::min(extra, started_);
            busy_ = 0;
            generation_++;
        }
        wake_.notify_all();
        work();
        std::unique_lock<std::mutex> lock(lock_);
        // Seats no thread took are closed; then wait for the threads that took one.
        seats_ = 0;
        done_.wait(lock, [&] { return busy_ == 0; });
        work_ = nullptr;
        running_ = false;
    }

private:
    void Serve() {
        unsigned long long seen = 0;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen && seats_ > 0; });
            seen = generation_;
            seats_--;
            busy_++;
            const std::function<void()>* work = work_;
            lock.unlock();
            (*work)();
            lock.lock();
            if (--busy_ == 0)
                done_.notify_all();
        }
    }

    unsigned started_ = 0;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* work_ = nullptr;
    unsigned seats_ = 0;
    unsigned busy_ = 0;
    unsigned long long generation_ = 0;
};

ThreadPool& Pool() {
    // Never destroyed: its threads may still be waiting on it while the process exits.
    static ThreadPool* pool = new ThreadPool(ParallelThreads() - 1);
    return *pool;
}

} // namespace

unsigned ParallelThreads() {
#ifdef _WIN32
    // Measured under Wine: the C runtime's heap serialises the allocations of the brush rebuild
    // (a score per brush), so with 2 to 8 threads a map took 1.3 to 2.2 times as long as with
    // one. The Windows build works on one thread until those allocations are gone.
    return 1;
#else
    unsigned cores = std::thread::hardware_concurrency();
    return std::min(std::max(cores, 1u), MaxParallelThreads);
#endif
}

namespace {
thread_local bool besideThread = false;
// How many threads a loop started on a Beside thread starts besides its own.
constexpr unsigned MaxBesideExtraThreads = 3;
} // namespace

void SetOnBesideThread() {
    besideThread = true;
}

void RunOnThreads(const std::function<void()>& work, unsigned extra) {
    if (extra == 0) {
        work();
        return;
    }
    if (!besideThread) {
        Pool().Run(work, extra);
        return;
    }
    // A loop beside the pool's work gets threads of its own, started for it (a few: the pool's
    // threads are busy meanwhile); where none can be started it runs on this thread alone.
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min(extra, MaxBesideExtraThreads); t++) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}

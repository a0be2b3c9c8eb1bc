// The pooled threads behind ParallelFor (see Parallel.h): started at the first call, each waits
// for a new round of work (looking for it a while, then asleep), runs it, and reports back.
#include "converter/Parallel.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

// How many times a thread looks for new work (or the caller for the end of a round) before it
// sleeps: rounds follow each other closely while a map is converted, and a look costs far less
// than being woken (about 40 microseconds a round with sleeping alone).
constexpr int SpinLooks = 20000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Whether the calling thread is running a loop's work: a loop started from inside one runs on
// that thread alone.
thread_local bool inRound = false;

void RunInRound(const std::function<void()>& work) {
    bool outer = inRound;
    inRound = true;
    work();
    inRound = outer;
}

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

    // Runs a round of work on the calling thread and up to extra pooled ones; false, with
    // nothing run, while another round holds the pool (one round at a time).
    bool TryRun(const std::function<void()>& work, unsigned extra) {
        if (running_.exchange(true))
            return false;
        work_ = &work;
        seats_ = int(std::min(extra, started_));
        {
            // Under the lock, so that a thread about to sleep either sees the new round or is
            // counted as sleeping before the check below.
            std::lock_guard<std::mutex> lock(lock_);
            generation_++;
        }
        if (sleeping_ > 0)
            wake_.notify_all();
        RunInRound(work);
        // Seats no thread took are closed; then wait for the threads inside the round. A thread
        // counts itself busy before it tries for a seat, so one that got a seat is waited for.
        seats_ = 0;
        for (int look = 0; busy_ != 0 && look < SpinLooks; look++)
            Pause();
        if (busy_ != 0) {
            std::unique_lock<std::mutex> lock(lock_);
            done_.wait(lock, [&] { return busy_ == 0; });
        }
        work_ = nullptr;
        running_ = false;
        return true;
    }

private:
    void Serve() {
        unsigned long long seen = 0;
        for (;;) {
            for (int look = 0; generation_ == seen && look < SpinLooks; look++)
                Pause();
            if (generation_ == seen) {
                std::unique_lock<std::mutex> lock(lock_);
                sleeping_++;
                wake_.wait(lock, [&] { return generation_ != seen; });
                sleeping_--;
            }
            seen = generation_;
            busy_++;
            int seats = seats_;
            while (seats > 0 && !seats_.compare_exchange_weak(seats, seats - 1)) {
            }
            // A seat taken belongs to the round now running, whose work work_ holds.
            if (seats > 0)
                RunInRound(*work_.load());
            if (--busy_ == 0) {
                std::lock_guard<std::mutex> lock(lock_);
                done_.notify_all();
            }
        }
    }

    unsigned started_ = 0;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<const std::function<void()>*> work_{nullptr};
    std::atomic<int> seats_{0};
    std::atomic<int> busy_{0};
    std::atomic<int> sleeping_{0};
    std::atomic<unsigned long long> generation_{0};
};

ThreadPool& Pool() {
    // Never destroyed: its threads may still be waiting on it while the process exits.
    static ThreadPool* pool = new ThreadPool(ParallelThreads() - 1);
    return *pool;
}

} // namespace

unsigned ParallelThreads() {
    // Asked before every loop; the system answers from a file each time, so it is asked once.
    static const unsigned threads = std::min(std::max(std::thread::hardware_concurrency(), 1u), MaxParallelThreads);
    return threads;
}

namespace {
// On a Beside task's thread: whether the thread that made the task waits for it.
thread_local const std::atomic<bool>* ownerWaiting = nullptr;
// Whether this thread runs a loop alone until the Beside task's owner waits.
thread_local bool aloneUntilOwnerWaits = false;
} // namespace

bool ParallelLoopShouldPause() {
    return aloneUntilOwnerWaits && ownerWaiting && *ownerWaiting;
}

void SetOnBesideThread(const std::atomic<bool>* ownerIsWaiting) {
    ownerWaiting = ownerIsWaiting;
}

void RunOnThreads(const std::function<void()>& work, unsigned extra) {
    if (extra == 0 || inRound) {
        work();
        return;
    }
    // A Beside task's loop takes the pool only while the task's owner waits for it (and the
    // pool is free then): until then the pool is the owner's, and the loop runs on this thread
    // alone, as does one that finds the pool busy. Threads started for such loops were measured
    // to add half a megabyte to the peak memory (their stacks and heaps) for little time.
    if ((!ownerWaiting || *ownerWaiting) && Pool().TryRun(work, extra))
        return;
    if (ownerWaiting && !*ownerWaiting) {
        // Alone until the owner waits: then what is left of the loop takes the pool, if free.
        bool outer = aloneUntilOwnerWaits;
        aloneUntilOwnerWaits = true;
        work();
        aloneUntilOwnerWaits = outer;
        if (*ownerWaiting && Pool().TryRun(work, extra))
            return;
    }
    work();
}

// A small parallel loop for the converter's independent pieces of work (one brush, one block of
// MAP text): the indices are handed out in chunks to a few threads, each result lands in its own
// slot, so the outcome is the same as the plain loop's whatever the timing. Every index runs even
// when some fail; the first exception by index is then passed on.
//
// The threads are started once, at the first loop, and then wait for the next one: starting a
// thread is cheap natively but costs milliseconds under Wine. They are never stopped; the
// process ends them when it exits (their pool is never destroyed, so nothing they wait on is).
// Beside runs one piece of work on a thread of its own while the caller's loops run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// At most this many threads (the calling one included), however many cores the machine has.
constexpr unsigned MaxParallelThreads = 8;

// How many threads a loop may use, the calling one included.
unsigned ParallelThreads();

// Marks the calling thread as one a Beside task runs on; ownerIsWaiting tells when the thread
// that made the task waits for it.
void SetOnBesideThread(const std::atomic<bool>* ownerIsWaiting);

// Runs work() on the calling thread and on up to extra pooled threads at the same time, and
// returns when every one of them has returned from it. work must not throw. A loop on a Beside
// task's thread that runs there alone because the task's owner is not waiting yet may return
// early (between its steps) once ParallelLoopShouldPause() says so: work() is then run again,
// on the pool, for the rest.
void RunOnThreads(const std::function<void()>& work, unsigned extra);
// Whether a loop running alone on a Beside task's thread should stop taking steps because the
// task's owner now waits for it (the rest then goes to the pool).
bool ParallelLoopShouldPause();

// Calls body(i) for every i in [0, count), on several threads when there is enough to do; each
// thread takes chunk indices at a time (many for light bodies, 1 for heavy ones).
template <typename Body>
void ParallelFor(size_t count, const Body& body, size_t chunk = 16) {
    chunk = std::max<size_t>(chunk, 1);
    size_t threads = std::min<size_t>(ParallelThreads(), (count + chunk - 1) / chunk);
    std::exception_ptr failure;
    if (threads <= 1) {
        // On one thread as on several: every index runs, then the first failure is passed on.
        for (size_t i = 0; i < count; i++) {
            try {
                body(i);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    std::atomic<size_t> next(0);
    std::mutex failureLock;
    size_t failureIndex = count;
    RunOnThreads(
        [&]() {
            for (;;) {
                size_t first = next.fetch_add(chunk);
                if (first >= count)
                    return;
                size_t last = std::min(count, first + chunk);
                for (size_t i = first; i < last; i++) {
                    try {
                        body(i);
                    } catch (...) {
                        std::lock_guard<std::mutex> lock(failureLock);
                        if (i < failureIndex) {
                            failureIndex = i;
                            failure = std::current_exception();
                        }
                    }
                }
                if (ParallelLoopShouldPause())
                    return;
            }
        },
        unsigned(threads - 1));
    if (failure)
        std::rethrow_exception(failure);
}

// The calling thread's own T, made at its first use (a type of its own per use: a local struct). MinGW frees a thread's
// thread_local storage before it runs the destructors of the objects in it, which then free what
// is no longer theirs when the thread ends (a crash in the C runtime's free); there the object is
// reached through a pointer, which has no destructor, and lives as long as the process.
template <typename T>
T& ThreadOwn() {
#ifdef __MINGW32__
    thread_local T* own = nullptr;
    if (!own)
        own = new T();
    return *own;
#else
    thread_local T own;
    return own;
#endif
}

// Sorts v by operator< on several threads: pieces side by side, then merged in pairs of
// neighbours. Where operator< tells every two unequal elements apart (a total order), the result
// is exactly std::sort's.
template <typename T>
void ParallelSort(std::vector<T>& v) {
    // Below this many elements a piece is not worth a thread.
    constexpr size_t MinPiece = 8192;
    size_t pieces = std::min<size_t>(ParallelThreads(), v.size() / MinPiece);
    if (pieces <= 1) {
        std::sort(v.begin(), v.end());
        return;
    }
    std::vector<size_t> bounds(pieces + 1);
    for (size_t i = 0; i <= pieces; i++)
        bounds[i] = v.size() / pieces * i + std::min(i, v.size() % pieces);
    auto at = [&v, &bounds](size_t piece) { return v.begin() + std::ptrdiff_t(bounds[piece]); };
    ParallelFor(pieces, [&](size_t i) { std::sort(at(i), at(i + 1)); }, 1);
    for (size_t width = 1; width < pieces; width *= 2) {
        ParallelFor((pieces + 2 * width - 1) / (2 * width), [&](size_t j) {
            size_t low = j * 2 * width, middle = std::min(low + width, pieces), high = std::min(low + 2 * width, pieces);
            if (middle < high)
                std::inplace_merge(at(low), at(middle), at(high));
        }, 1);
    }
}

// A piece of work run on a thread of its own beside the caller's, started when made, where the
// converter uses several threads (elsewhere it runs at the first Get, on the caller's thread).
// Loops it starts run on its thread alone, so the pool stays the caller's, until the caller
// waits for the result: then they take the pool when it is free, a loop under way with what it
// has left.
// Destroying it waits for work that was started; work never started is then not run.
template <typename T>
class Beside {
public:
    template <typename Work>
    explicit Beside(Work work) : work_(std::move(work)) {
        if (ParallelThreads() > 1) {
            try {
                thread_ = std::thread([this]() {
                    SetOnBesideThread(&ownerWaiting_);
                    Run();
                });
            } catch (...) {
                // No thread: the work runs at the first Get instead.
            }
        }
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
        if (thread_.joinable())
            thread_.join();
    }

    // The work's result, waited for (or worked out) the first time; its exception is passed on.
    T& Get() {
        if (thread_.joinable()) {
            ownerWaiting_ = true;
            thread_.join();
        }
        else if (!ran_)
            Run();
        if (failure_)
            std::rethrow_exception(failure_);
        return value_;
    }

private:
    void Run() {
        ran_ = true;
        try {
            value_ = work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::function<T()> work_;
    T value_{};
    std::exception_ptr failure_;
    bool ran_ = false;
    std::atomic<bool> ownerWaiting_{false};
    std::thread thread_;
};

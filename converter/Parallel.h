// A small parallel loop for the converter's independent pieces of work (one brush each): the
// indices are handed out in chunks to a few threads, each result lands in its own slot, so the
// outcome is the same as the plain loop's whatever the timing. The first exception by index is
// passed on once every thread has finished.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// At most this many threads, however many cores the machine has.
constexpr unsigned MaxParallelThreads = 8;

// Calls body(i) for every i in [0, count), on several threads when there is enough to do; each
// thread takes chunk indices at a time (many for light bodies, 1 for heavy ones).
template <typename Body>
void ParallelFor(size_t count, const Body& body, size_t chunk = 16) {
    const size_t Chunk = std::max<size_t>(chunk, 1);
    unsigned threads = std::min(std::max(std::thread::hardware_concurrency(), 1u), MaxParallelThreads);
    threads = unsigned(std::min<size_t>(threads, (count + Chunk - 1) / Chunk));
    if (threads <= 1) {
        for (size_t i = 0; i < count; i++)
            body(i);
        return;
    }
    std::atomic<size_t> next(0);
    std::mutex failureLock;
    std::exception_ptr failure;
    size_t failureIndex = count;
    auto work = [&]() {
        for (;;) {
            size_t first = next.fetch_add(Chunk);
            if (first >= count)
                return;
            size_t last = std::min(count, first + Chunk);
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
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (unsigned t = 1; t < threads; t++)
            pool.emplace_back(work);
    } catch (...) {
        // No thread to be had: the threads already running and this one do it all.
    }
    work();
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

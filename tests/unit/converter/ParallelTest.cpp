// ParallelFor: every index runs exactly once whatever the chunk, the first exception by index is
// the one passed on (after the others ran), and a loop inside a loop still covers its range.
// ParallelSort: the same order as std::sort for sizes around its piece boundaries.
// Beside: its loops cover their range while the caller's loops run, run on its thread alone
// until the caller waits in Get and on the pool then (a loop under way with the rest of its
// range), its result and its exception reach Get,
// and work never asked for is waited for (or never run) on destruction.
#include "converter/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <random>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(Parallel, EveryIndexRunsOnceInItsOwnSlot) {
    const size_t counts[] = {0, 1, 15, 16, 17, 1000, 100003};
    const size_t chunks[] = {1, 16, 1000};
    for (size_t count : counts) {
        for (size_t chunk : chunks) {
            SCOPED_TRACE(std::to_string(count) + " indices, chunks of " + std::to_string(chunk));
            std::vector<int> runs(count, 0);
            std::vector<size_t> squares(count, 0);
            ParallelFor(count, [&](size_t i) {
                runs[i]++;
                squares[i] = i * i;
            }, chunk);
            size_t wrong = 0;
            for (size_t i = 0; i < count; i++)
                wrong += runs[i] != 1 || squares[i] != i * i;
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(Parallel, TheFirstFailureByIndexIsPassedOn) {
    std::atomic<size_t> ran(0);
    try {
        ParallelFor(5000, [&](size_t i) {
            ran++;
            if (i == 4321 || i == 977 || i == 3000)
                throw std::runtime_error("index " + std::to_string(i));
        }, 4);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "index 977");
    }
    EXPECT_EQ(ran.load(), 5000u);
}

TEST(Parallel, LoopsInsideALoopCoverTheirRanges) {
    std::vector<std::vector<int>> runs(40, std::vector<int>(300, 0));
    ParallelFor(runs.size(), [&](size_t i) {
        ParallelFor(runs[i].size(), [&](size_t j) { runs[i][j]++; }, 8);
    }, 1);
    size_t wrong = 0;
    for (const auto& row : runs) {
        for (int r : row)
            wrong += r != 1;
    }
    EXPECT_EQ(wrong, 0u);
    // And the pool serves the next loop after a nested one.
    std::vector<int> after(10000, 0);
    ParallelFor(after.size(), [&](size_t i) { after[i] = 1; });
    EXPECT_EQ(std::count(after.begin(), after.end(), 1), 10000);
}

TEST(Parallel, SortGivesStdSortsOrder) {
    // Sizes below, at and above the piece size, odd splits, many duplicates of few keys.
    const size_t sizes[] = {0, 1, 8191, 8192, 16385, 50001, 200003};
    std::mt19937_64 random(7);
    for (size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " elements");
        std::vector<std::pair<uint64_t, size_t>> v(size);
        for (size_t i = 0; i < size; i++)
            v[i] = {random() % 1000, random() % 50};
        std::vector<std::pair<uint64_t, size_t>> expected = v;
        std::sort(expected.begin(), expected.end());
        ParallelSort(v);
        EXPECT_TRUE(v == expected);
    }
}

TEST(Parallel, BesideRunsItsLoopsWhileTheCallersRun) {
    std::vector<int> besideSlots(50000, 0);
    Beside<long> beside([&besideSlots]() {
        ParallelFor(besideSlots.size(), [&](size_t i) { besideSlots[i]++; }, 1);
        long sum = 0;
        for (int v : besideSlots)
            sum += v;
        return sum;
    });
    std::vector<int> callerSlots(50000, 0);
    ParallelFor(callerSlots.size(), [&](size_t i) { callerSlots[i]++; }, 1);
    EXPECT_EQ(std::count(callerSlots.begin(), callerSlots.end(), 1), 50000);
    EXPECT_EQ(beside.Get(), 50000);
    EXPECT_EQ(beside.Get(), 50000);
    EXPECT_EQ(std::count(besideSlots.begin(), besideSlots.end(), 1), 50000);
}

namespace {

// How many threads a loop of count slow steps ran on.
size_t ThreadsOfLoop(size_t count) {
    std::mutex lock;
    std::set<std::thread::id> ids;
    ParallelFor(count, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> hold(lock);
        ids.insert(std::this_thread::get_id());
    }, 1);
    return ids.size();
}

} // namespace

TEST(Parallel, BesideTakesThePoolOnlyOnceItsOwnerWaits) {
    const bool threaded = ParallelThreads() > 1;
    std::atomic<bool> firstLoopDone(false), ownerAsks(false);
    Beside<std::pair<size_t, size_t>> beside([&]() {
        size_t before = ThreadsOfLoop(32);
        firstLoopDone = true;
        while (!ownerAsks)
            std::this_thread::yield();
        // Time enough for the owner to be waiting in Get.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::make_pair(before, ThreadsOfLoop(32));
    });
    // Where it was started, its first loop runs while this thread is not waiting for it.
    while (threaded && !firstLoopDone)
        std::this_thread::yield();
    ownerAsks = true;
    std::pair<size_t, size_t> threads = beside.Get();
    EXPECT_EQ(threads.first, 1u);
    if (threaded)
        EXPECT_GT(threads.second, 1u);
    else
        EXPECT_EQ(threads.second, 1u);
}

// A loop the task began while its owner was busy moves what it has left onto the pool once the
// owner waits: a long loop of slow steps, the owner asking for the result after its first step.
TEST(Parallel, BesideLoopUnderWayTakesThePoolWhenItsOwnerWaits) {
    const bool threaded = ParallelThreads() > 1;
    std::atomic<bool> stepTaken(false);
    Beside<size_t> beside([&]() {
        std::mutex lock;
        std::set<std::thread::id> ids;
        std::vector<int> runs(200, 0);
        ParallelFor(runs.size(), [&](size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> hold(lock);
            runs[i]++;
            ids.insert(std::this_thread::get_id());
            stepTaken = true;
        }, 1);
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 200);
        return ids.size();
    });
    while (threaded && !stepTaken)
        std::this_thread::yield();
    size_t threads = beside.Get();
    if (threaded)
        EXPECT_GT(threads, 1u);
    else
        EXPECT_EQ(threads, 1u);
}

TEST(Parallel, BesidePassesItsExceptionOn) {
    Beside<int> failing([]() -> int { throw std::runtime_error("beside failed"); });
    EXPECT_THROW(failing.Get(), std::runtime_error);
}

TEST(Parallel, BesideNotAskedForLeavesNothingRunningBehind) {
    std::atomic<int> runs(0);
    {
        Beside<int> unused([&runs]() { return ++runs; });
    }
    // Where it was started it has finished; where it would only run when asked, it never ran.
    int after = runs.load();
    EXPECT_TRUE(after == (ParallelThreads() > 1 ? 1 : 0));
}

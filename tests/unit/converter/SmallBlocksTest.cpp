// The Windows converter's heap for small blocks (operator new and delete, replaced in the Windows
// build of these tests as in the converter): blocks of every size are aligned, apart and whole,
// freed ones are used again, blocks may be freed on another thread than made them, and the
// thread's last error survives them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each block filled with bytes of its own, so that two blocks sharing memory show.
void Fill(unsigned char* block, size_t size, size_t seed) {
    for (size_t i = 0; i < size; i++)
        block[i] = static_cast<unsigned char>(seed * 31 + i);
}

bool Whole(const unsigned char* block, size_t size, size_t seed) {
    for (size_t i = 0; i < size; i++) {
        if (block[i] != static_cast<unsigned char>(seed * 31 + i))
            return false;
    }
    return true;
}

} // namespace

TEST(SmallBlocks, BlocksOfEverySizeAreAlignedApartAndWhole) {
    // Past the largest small size, so that blocks of the C runtime are among them.
    constexpr size_t Largest = 1100;
    std::vector<unsigned char*> blocks;
    for (int round = 0; round < 3; round++) {
        for (size_t size = 1; size <= Largest; size++) {
            unsigned char* block = new unsigned char[size];
            Fill(block, size, size + round * Largest);
            blocks.push_back(block);
        }
    }
    for (size_t k = 0; k < blocks.size(); k++) {
        size_t size = k % Largest + 1;
        size_t round = k / Largest;
        if (size <= 1024) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[k]) % 16, 0u) << size;
        }
        EXPECT_TRUE(Whole(blocks[k], size, size + round * Largest)) << "block of " << size << " bytes";
        delete[] blocks[k];
    }
}

TEST(SmallBlocks, FreedBlocksAreUsedAgain) {
    // Made and freed many times over, blocks of one size come from a handful of places.
    for (size_t size : {size_t(8), size_t(24), size_t(200), size_t(1024)}) {
        std::set<void*> places;
        for (int i = 0; i < 200000; i++) {
            std::unique_ptr<char[]> block(new char[size]);
            block[0] = 1;
            if (places.size() < 100)
                places.insert(block.get());
        }
        EXPECT_LT(places.size(), 100u) << size;
    }
}

TEST(SmallBlocks, BlocksMadeOnOneThreadAreFreedOnAnother) {
    constexpr size_t Count = 20000;
    std::vector<std::vector<unsigned char*>> made(4);
    std::vector<std::thread> makers;
    for (size_t t = 0; t < made.size(); t++) {
        makers.emplace_back([&made, t]() {
            for (size_t i = 0; i < Count; i++) {
                size_t size = (i * 7 + t) % 700 + 1;
                unsigned char* block = new unsigned char[size];
                Fill(block, size, i + t);
                made[t].push_back(block);
            }
        });
    }
    for (std::thread& t : makers)
        t.join();
    // Each thread checks and frees another's blocks while making blocks of its own.
    std::vector<char> whole(made.size(), 1);
    std::vector<std::thread> freers;
    for (size_t t = 0; t < made.size(); t++) {
        freers.emplace_back([&made, &whole, t]() {
            size_t other = (t + 1) % made.size();
            std::vector<std::unique_ptr<int>> own;
            for (size_t i = 0; i < Count; i++) {
                size_t size = (i * 7 + other) % 700 + 1;
                if (!Whole(made[other][i], size, i + other))
                    whole[t] = 0;
                delete[] made[other][i];
                own.emplace_back(new int(int(i)));
            }
            for (size_t i = 0; i < own.size(); i++) {
                if (*own[i] != int(i))
                    whole[t] = 0;
            }
        });
    }
    for (std::thread& t : freers)
        t.join();
    for (size_t t = 0; t < whole.size(); t++)
        EXPECT_TRUE(whole[t]) << "thread " << t;
}

TEST(SmallBlocks, TheLastErrorSurvivesMakingAndFreeingBlocks) {
    // On a fresh thread too: its first block sets up its own lists.
    for (bool freshThread : {false, true}) {
        DWORD seen = 0;
        auto run = [&seen]() {
            SetLastError(1234);
            std::vector<std::string> texts;
            for (int i = 0; i < 100; i++)
                texts.emplace_back(size_t(i * 10 + 20), 'x');
            texts.clear();
            seen = GetLastError();
        };
        if (freshThread)
            std::thread(run).join();
        else
            run();
        EXPECT_EQ(seen, 1234u) << (freshThread ? "fresh thread" : "this thread");
    }
}

// The Windows converter's own heap for small blocks: operator new and delete, replaced. The brush
// rebuild makes and frees millions of blocks of a few dozen bytes (sides, windings, lists) on
// several threads, and the C runtime's heap takes them one at a time and slows down as it grows:
// under Wine a map 16 times pd_ionous took 55 times as long as pd_ionous, most of it in the heap's
// search for a free block. Here each thread keeps, per size (in steps of 16 bytes up to 1 KB), a
// list of the blocks it freed, taken back first, and a 64 KB chunk it carves into blocks of that
// size; chunks come, under a lock, from one range of address space set aside at the first block.
// A block's size is that of its chunk, so blocks carry no header. Larger blocks, and every block
// once the range is used up, come from the C runtime. Nothing is given back to the system before
// the process ends, which for the converter is soon; a thread that ends leaves its lists unused.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t Granule = 16;      // operator new's alignment; the sizes' step
constexpr size_t MaxSmall = 1024;
constexpr size_t Classes = MaxSmall / Granule;
constexpr size_t ChunkSize = 64 * 1024;
// The address space asked for, largest first: a 32-bit process may not have the first free.
constexpr size_t Reserves[] = {size_t(512) << 20, size_t(256) << 20, size_t(64) << 20};
constexpr size_t MaxChunks = (size_t(512) << 20) / ChunkSize;

struct FreeBlock {
    FreeBlock* next;
};

// One thread's blocks: those it freed, and the rest of the chunk it carves, per size. A block
// freed on another thread than the one it came from joins the freeing thread's list.
struct ThreadBlocks {
    FreeBlock* freed[Classes];
    char* next[Classes];
    char* end[Classes];
};

// Zero-initialised before anything runs: blocks may be asked for before any constructor.
struct SmallHeap {
    SRWLOCK lock;                       // all zero is SRWLOCK_INIT; guards what follows
    std::atomic<bool> ready;            // the range and the thread slot were asked for
    std::atomic<char*> base;            // null when the range was refused
    std::atomic<size_t> reserved;
    size_t chunks;                      // chunks handed out, from base on
    DWORD slot;                         // the thread-local slot of each thread's ThreadBlocks
    bool haveSlot;
    ThreadBlocks shared;                // for every thread when there is no slot
    unsigned char chunkClass[MaxChunks];
};

SmallHeap heap;

class Locked {
public:
    Locked() { AcquireSRWLockExclusive(&heap.lock); }
    ~Locked() { ReleaseSRWLockExclusive(&heap.lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// The thread's last error, put back when it goes: the system calls here set it, and a caller
// making or freeing a block may be about to read it.
class KeepLastError {
public:
    KeepLastError() : error_(GetLastError()) {}
    ~KeepLastError() { SetLastError(error_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD error_;
};

// Sets the range and the thread slot up once (under the lock).
void SetUp() {
    if (heap.ready.load(std::memory_order_relaxed))
        return;
    KeepLastError keep;
    for (size_t reserve : Reserves) {
        char* base = static_cast<char*>(VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_READWRITE));
        if (base) {
            heap.reserved.store(reserve, std::memory_order_relaxed);
            heap.base.store(base, std::memory_order_release);
            break;
        }
    }
    heap.slot = TlsAlloc();
    heap.haveSlot = heap.slot != TLS_OUT_OF_INDEXES;
    heap.ready.store(true, std::memory_order_release);
}

// The calling thread's blocks (made at its first block), or null when they cannot be had: the
// caller then takes the lock and the shared ones.
ThreadBlocks* OwnBlocks() {
    if (!heap.haveSlot)
        return nullptr;
    KeepLastError keep;
    ThreadBlocks* own = static_cast<ThreadBlocks*>(TlsGetValue(heap.slot));
    if (!own) {
        own = static_cast<ThreadBlocks*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadBlocks)));
        if (own && !TlsSetValue(heap.slot, own)) {
            HeapFree(GetProcessHeap(), 0, own);
            own = nullptr;
        }
    }
    return own;
}

// A fresh chunk for blocks of size class c, or null when the range is used up or the system
// refuses it memory (under the lock).
char* NewChunk(size_t c) {
    char* base = heap.base.load(std::memory_order_relaxed);
    if (!base || (heap.chunks + 1) * ChunkSize > heap.reserved.load(std::memory_order_relaxed))
        return nullptr;
    char* chunk = base + heap.chunks * ChunkSize;
    KeepLastError keep;
    if (!VirtualAlloc(chunk, ChunkSize, MEM_COMMIT, PAGE_READWRITE))
        return nullptr;
    heap.chunkClass[heap.chunks] = static_cast<unsigned char>(c);
    heap.chunks++;
    return chunk;
}

// A block of size class c (blocks of (c + 1) * Granule bytes) from these blocks, or null. The
// lock is held when the blocks are the shared ones.
void* TakeSmall(ThreadBlocks& blocks, size_t c, bool locked) {
    if (FreeBlock* block = blocks.freed[c]) {
        blocks.freed[c] = block->next;
        return block;
    }
    size_t size = (c + 1) * Granule;
    if (!blocks.next[c] || blocks.next[c] + size > blocks.end[c]) {
        char* chunk = nullptr;
        if (locked)
            chunk = NewChunk(c);
        else {
            Locked hold;
            chunk = NewChunk(c);
        }
        if (!chunk)
            return nullptr;
        blocks.next[c] = chunk;
        blocks.end[c] = chunk + ChunkSize;
    }
    void* block = blocks.next[c];
    blocks.next[c] += size;
    return block;
}

void* Allocate(size_t size) noexcept {
    if (size == 0)
        size = 1;
    if (size <= MaxSmall) {
        if (!heap.ready.load(std::memory_order_acquire)) {
            Locked hold;
            SetUp();
        }
        size_t c = (size - 1) / Granule;
        if (ThreadBlocks* own = OwnBlocks()) {
            if (void* block = TakeSmall(*own, c, false))
                return block;
        } else {
            Locked hold;
            if (void* block = TakeSmall(heap.shared, c, true))
                return block;
        }
    }
    return std::malloc(size);
}

void Release(void* block) noexcept {
    if (!block)
        return;
    // The range is set before any block in it is handed out, and never changes.
    char* at = static_cast<char*>(block);
    char* base = heap.base.load(std::memory_order_acquire);
    if (!base || at < base || at >= base + heap.reserved.load(std::memory_order_relaxed)) {
        std::free(block);
        return;
    }
    size_t c = heap.chunkClass[size_t(at - base) / ChunkSize];
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    if (ThreadBlocks* own = OwnBlocks()) {
        freed->next = own->freed[c];
        own->freed[c] = freed;
        return;
    }
    Locked hold;
    freed->next = heap.shared.freed[c];
    heap.shared.freed[c] = freed;
}

void* AllocateOrThrow(size_t size) {
    void* block = Allocate(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

#include "harness/faults/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif
#include <new>

namespace negauth::testing {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::int64_t> g_failAt{0};
std::atomic<std::int64_t> g_counted{0};
std::atomic<bool> g_triggered{false};
thread_local int t_suspended = 0;

std::atomic<const void*> g_watchedBlock{nullptr};
std::atomic<std::size_t> g_watchedBytes{0};
// -1 not released yet, 0 released holding data, 1 released all zero.
std::atomic<int> g_watchedOutcome{-1};

}  // namespace

void AllocationFaults::FailNth(std::int64_t n) {
    g_counted = 0;
    g_triggered = false;
    g_failAt = n;
    g_armed = true;
}

void AllocationFaults::Count() {
    FailNth(0);
}

void AllocationFaults::Disarm() {
    g_armed = false;
}

std::int64_t AllocationFaults::Counted() {
    return g_counted;
}

bool AllocationFaults::Triggered() {
    return g_triggered;
}

bool AllocationFaults::NextShouldFail() {
    if (!g_armed.load(std::memory_order_relaxed) || t_suspended > 0) {
        return false;
    }
    const std::int64_t number = ++g_counted;
    if (number == g_failAt.load()) {
        g_triggered = true;
        return true;
    }
    return false;
}

void AllocationFaults::WatchRelease(const void* block, std::size_t bytes) {
    g_watchedOutcome = -1;
    g_watchedBytes = bytes;
    g_watchedBlock = block;
}

std::optional<bool> AllocationFaults::WatchedReleaseWiped() {
    const int outcome = g_watchedOutcome;
    if (outcome < 0) {
        return std::nullopt;
    }
    return outcome == 1;
}

void AllocationFaults::NoteRelease(const void* block) {
    if (block == nullptr || block != g_watchedBlock.load(std::memory_order_relaxed)) {
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool wiped = true;
    for (std::size_t i = 0; i < g_watchedBytes; ++i) {
        wiped = wiped && bytes[i] == 0;
    }
    g_watchedBlock = nullptr;
    g_watchedOutcome = wiped ? 1 : 0;
}

AllocationFaults::Suspend::Suspend() {
    ++t_suspended;
}
AllocationFaults::Suspend::~Suspend() {
    --t_suspended;
}

}  // namespace negauth::testing

// The test binary's C++ heap, so that the library's own allocations can be made to fail.
namespace {

void* CountedAllocate(std::size_t size) {
    if (negauth::testing::AllocationFaults::NextShouldFail()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* CountedAllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (negauth::testing::AllocationFaults::NextShouldFail()) {
        return nullptr;
    }
    const auto align = static_cast<std::size_t>(alignment);
#ifdef _WIN32
    return _aligned_malloc(size == 0 ? 1 : size, align);
#else
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
#endif
}

void Free(void* p) {
    negauth::testing::AllocationFaults::NoteRelease(p);
    std::free(p);
}

void FreeAligned(void* p) {
    negauth::testing::AllocationFaults::NoteRelease(p);
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAllocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = CountedAllocateAligned(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}

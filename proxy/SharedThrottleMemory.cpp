#include "proxy/SharedThrottleMemory.h"

#include <sys/mman.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace negauth::proxy {

struct SharedThrottleMemory::Region {
    pthread_mutex_t mutex;
    // The words follow, 8-byte aligned.
};

namespace {

constexpr std::size_t kWordsAt = (sizeof(pthread_mutex_t) + 63) / 64 * 64;

}  // namespace

SharedThrottleMemory::SharedThrottleMemory(std::size_t words)
    : bytes(kWordsAt + words * sizeof(std::uint64_t)), words(words) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "the guessing limit's memory");
    }
    region = new (mapped) Region;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int made = pthread_mutex_init(&region->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (made != 0) {
        munmap(mapped, bytes);
        throw std::system_error(made, std::generic_category(), "the guessing limit's lock");
    }
}

SharedThrottleMemory::~SharedThrottleMemory() {
    // Each process unmaps its own view; the lock goes with the last one, as no process waits on
    // it then.
    munmap(region, bytes);
}

std::span<std::uint64_t> SharedThrottleMemory::Words() {
    auto* first =
        reinterpret_cast<std::uint64_t*>(reinterpret_cast<unsigned char*>(region) + kWordsAt);
    return {first, words};
}

void SharedThrottleMemory::Lock() {
    if (pthread_mutex_lock(&region->mutex) == EOWNERDEAD) {
        // Its holder died mid-update: a count may be off by one attempt, which the tables
        // tolerate (every probe is bounded), so carry on with them.
        pthread_mutex_consistent(&region->mutex);
    }
}

void SharedThrottleMemory::Unlock() {
    pthread_mutex_unlock(&region->mutex);
}

}  // namespace negauth::proxy

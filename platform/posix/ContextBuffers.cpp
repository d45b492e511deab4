#include "platform/posix/ContextBuffers.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

namespace negauth::platform::posix {
namespace {

struct ContextBuffers {
    std::mutex mutex;
    std::unordered_set<void*> blocks;
};

ContextBuffers& Buffers() {
    static auto* buffers = new ContextBuffers();
    return *buffers;
}

}  // namespace

void* AllocateContextBuffer(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    try {
        std::lock_guard<std::mutex> lock(Buffers().mutex);
        Buffers().blocks.insert(block);
    } catch (...) {
        std::free(block);
        throw;
    }
    return block;
}

std::size_t LiveContextBuffers() {
    std::lock_guard<std::mutex> lock(Buffers().mutex);
    return Buffers().blocks.size();
}

bool ReleaseContextBuffer(void* block) {
    {
        std::lock_guard<std::mutex> lock(Buffers().mutex);
        if (Buffers().blocks.erase(block) == 0) {
            return false;
        }
    }
    std::free(block);
    return true;
}

}  // namespace negauth::platform::posix

#include "auth/classes/LocalMemory.h"

#include "platform/Platform.h"

namespace negauth {

volatile platform::LONG g_allocationCounter = 0;

void* AllocateLocalMemory(platform::UINT flags, std::size_t size) {
    void* block = platform::LocalAlloc(flags, size);
    if (block != nullptr) {
        platform::InterlockedIncrement(&g_allocationCounter);
    }
    return block;
}

void ReleaseLocalMemory(void* block) {
    if (block == nullptr) {
        return;
    }
    platform::LocalFree(block);
    platform::InterlockedDecrement(&g_allocationCounter);
}

}  // namespace negauth

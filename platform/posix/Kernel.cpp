// Kernel services: the local heap, atomic counting and the per-thread last-error value.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Platform.h"

namespace negauth::platform {
namespace {

// Every block carries its size in front of it, so that LocalSize can answer and a caller can wipe
// the whole block. The header keeps the block aligned like malloc's own blocks.
struct alignas(std::max_align_t) BlockHeader {
    SIZE_T size;
};

BlockHeader* HeaderOf(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

void* LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // Only fixed blocks exist here; a movable block's handle is not its address, and no caller
    // of this library asks for one.
    if ((uFlags & ~LMEM_ZEROINIT) != LMEM_FIXED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (uBytes > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T total = sizeof(BlockHeader) + uBytes;
    void* raw = (uFlags & LMEM_ZEROINIT) != 0 ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = uBytes;
    return header + 1;
}

void* LocalFree(void* hMem) {
    if (hMem != nullptr) {
        std::free(HeaderOf(hMem));
    }
    return nullptr;
}

SIZE_T LocalSize(void* hMem) {
    return hMem == nullptr ? 0 : HeaderOf(hMem)->size;
}

LONG InterlockedIncrement(volatile LONG* Addend) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(Addend)).fetch_add(1) + 1;
}

LONG InterlockedDecrement(volatile LONG* Addend) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(Addend)).fetch_sub(1) - 1;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

}  // namespace negauth::platform

// The output blocks the package allocates (ISC_REQ_ALLOCATE_MEMORY, ASC_REQ_ALLOCATE_MEMORY).
#pragma once

#include <cstddef>

namespace negauth::platform::posix {

// Blocks the package allocates for an output token (ISC_REQ_ALLOCATE_MEMORY), released by
// FreeContextBuffer. They are tracked, so that freeing anything else is refused.
void* AllocateContextBuffer(std::size_t size);
bool ReleaseContextBuffer(void* block);
std::size_t LiveContextBuffers();

}  // namespace negauth::platform::posix

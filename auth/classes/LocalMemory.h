// Block accounting for the local-heap blocks the Negotiate classes hold (working buffers,
// context blocks, credential blocks). The counter is never read by the library; it is there for
// a debugger and for tests that prove every block came back.
#pragma once

#include <cstddef>

#include "platform/NativeTypes.h"

namespace negauth {

// Changed only by atomic increment and decrement.
extern volatile platform::LONG g_allocationCounter;

// A local-heap block of `size` bytes with `flags` (the library passes LPTR), counted when the
// allocation succeeds. Returns null when the heap cannot supply it.
void* AllocateLocalMemory(platform::UINT flags, std::size_t size);

// Frees a block obtained from AllocateLocalMemory and uncounts it; null is ignored.
void ReleaseLocalMemory(void* block);

}  // namespace negauth

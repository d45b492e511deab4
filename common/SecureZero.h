// Overwrites memory that held a secret in a way the optimiser may not drop as a dead store.
#pragma once

#include <cstddef>

namespace negauth {

inline void SecureZero(void* memory, std::size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace negauth

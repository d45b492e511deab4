// An allocator whose memory is wiped before it is released: the request buffer and the header
// fields of a connection carry Authorization headers, and a Basic header is a password.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>

namespace negauth::proxy {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace negauth::proxy

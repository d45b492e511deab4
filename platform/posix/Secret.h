// A byte string holding a password or another secret. Its memory is overwritten before it is
// released, on every path, so that no copy of a secret stays behind in freed memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/SecureZero.h"

namespace negauth::platform::posix {

class Secret {
public:
    Secret() = default;
    ~Secret() { Wipe(); }

    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // A moved-from secret keeps nothing: std::string's move may leave the bytes in a small
    // buffer behind, so they are wiped there as well.
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.Wipe();
        }
        return *this;
    }

    // Appends without reallocating behind the secret's back: the capacity is reserved by the
    // caller (Reserve), so no unwiped copy is left in a block std::string gave up.
    void Reserve(std::size_t size) {
        if (size > bytes_.capacity()) {
            Secret larger;
            larger.bytes_.reserve(size);
            larger.bytes_.append(bytes_);
            *this = std::move(larger);
        }
    }
    void Append(char byte) {
        if (bytes_.size() == bytes_.capacity()) {
            Reserve(bytes_.capacity() * 2 + 16);
        }
        bytes_.push_back(byte);
    }

    const char* c_str() const { return bytes_.c_str(); }
    std::size_t size() const { return bytes_.size(); }
    std::string_view view() const { return bytes_; }

private:
    void Wipe() {
        SecureZero(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }

    std::string bytes_;
};

}  // namespace negauth::platform::posix

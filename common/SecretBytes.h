// Bytes of a secret (a password): wiped before their memory goes, never copied. A move hands
// the one buffer over, so no stray copy is left behind to wipe.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/SecureZero.h"

namespace negauth {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
    ~SecretBytes() { Wipe(); }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    bool empty() const noexcept { return bytes_.empty(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::string_view view() const noexcept { return {bytes_.data(), bytes_.size()}; }
    // Grows without leaving an unwiped copy: the old buffer is wiped when a new one is needed.
    void push_back(char c) {
        if (bytes_.size() == bytes_.capacity()) {
            std::vector<char> larger;
            larger.reserve(bytes_.capacity() < 32 ? 32 : 2 * bytes_.capacity());
            larger.assign(bytes_.begin(), bytes_.end());
            Wipe();
            bytes_ = std::move(larger);
        }
        bytes_.push_back(c);
    }
    void Wipe() noexcept {
        SecureZero(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }

private:
    std::vector<char> bytes_;
};

}  // namespace negauth

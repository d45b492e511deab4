// A reader of DER's tag-length-value items that never reads past the bytes it was given: every
// length is checked against what is left before it is used. Definite lengths only (DER has no
// others), of at most four length octets, which is more than any token can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace negauth::replay {

struct DerItem {
    std::uint8_t tagClass = 0;  // the top two bits of the first octet: 0 universal ... 3 private
    bool constructed = false;
    std::uint32_t tagNumber = 0;
    std::span<const std::uint8_t> content;

    bool Is(std::uint8_t cls, bool isConstructed, std::uint32_t number) const {
        return tagClass == cls && constructed == isConstructed && tagNumber == number;
    }
};

inline constexpr std::uint8_t kUniversal = 0;
inline constexpr std::uint8_t kApplication = 1;
inline constexpr std::uint8_t kContext = 2;

class DerReader {
public:
    explicit DerReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    bool empty() const { return rest_.empty(); }
    // What follows the items read so far.
    std::span<const std::uint8_t> Rest() const { return rest_; }

    // Reads the next item; false (and nothing consumed) when the bytes do not hold a whole one.
    bool Next(DerItem& item) {
        std::size_t at = 0;
        if (rest_.empty()) {
            return false;
        }
        const std::uint8_t first = rest_[at++];
        DerItem read;
        read.tagClass = static_cast<std::uint8_t>(first >> 6);
        read.constructed = (first & 0x20) != 0;
        read.tagNumber = first & 0x1Fu;
        if (read.tagNumber == 0x1F) {
            // High tag numbers: base-128 octets, at most four (28 bits), the last without 0x80.
            read.tagNumber = 0;
            for (int octets = 0;; ++octets) {
                if (at >= rest_.size() || octets == 4) {
                    return false;
                }
                const std::uint8_t octet = rest_[at++];
                read.tagNumber = (read.tagNumber << 7) | (octet & 0x7Fu);
                if ((octet & 0x80) == 0) {
                    break;
                }
            }
        }
        if (at >= rest_.size()) {
            return false;
        }
        std::size_t length = rest_[at++];
        if ((length & 0x80) != 0) {
            const std::size_t octets = length & 0x7F;
            // 0x80 is BER's indefinite length, which DER forbids.
            if (octets == 0 || octets > 4 || octets > rest_.size() - at) {
                return false;
            }
            length = 0;
            for (std::size_t i = 0; i < octets; ++i) {
                length = (length << 8) | rest_[at++];
            }
        }
        if (length > rest_.size() - at) {
            return false;
        }
        read.content = rest_.subspan(at, length);
        rest_ = rest_.subspan(at + length);
        item = read;
        return true;
    }

    // The next item, which must carry this tag; false otherwise.
    bool Expect(std::uint8_t cls, bool constructed, std::uint32_t number, DerItem& item) {
        DerReader copy = *this;
        DerItem read;
        if (!copy.Next(read) || !read.Is(cls, constructed, number)) {
            return false;
        }
        *this = copy;
        item = read;
        return true;
    }

    // The first item of a SEQUENCE's content with this context tag ([number], constructed, as
    // explicit tagging makes it), skipping the others; false when there is none.
    static bool FindContextField(std::span<const std::uint8_t> sequence, std::uint32_t number,
                                 DerItem& field) {
        DerReader fields(sequence);
        DerItem item;
        while (fields.Next(item)) {
            if (item.Is(kContext, true, number)) {
                field = item;
                return true;
            }
        }
        return false;
    }

private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace negauth::replay

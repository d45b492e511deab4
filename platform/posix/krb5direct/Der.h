// DER items read without ever reading past the bytes given, and written with definite lengths:
// what the direct Kerberos path needs of SPNEGO's and RFC 2743's framing. Definite lengths only,
// of at most four length octets, and low tag numbers (every tag these tokens use is below 31).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace negauth::platform::posix::krb5direct {

using ByteView = std::span<const std::uint8_t>;

struct DerItem {
    std::uint8_t tag = 0;  // the identifier octet: class, constructed bit, number
    ByteView content;
    ByteView whole;  // the tag, the length and the content
};

// Reads one item from the front of `bytes`; false (nothing consumed) when they do not hold a
// whole one, or its tag is a high tag number.
inline bool ReadItem(ByteView& bytes, DerItem& item) {
    if (bytes.size() < 2 || (bytes[0] & 0x1F) == 0x1F) {
        return false;
    }
    std::size_t at = 1;
    std::size_t length = bytes[at++];
    if ((length & 0x80) != 0) {
        const std::size_t octets = length & 0x7F;
        // 0x80 is BER's indefinite length, which DER forbids.
        if (octets == 0 || octets > 4 || octets > bytes.size() - at) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) {
            length = (length << 8) | bytes[at++];
        }
    }
    if (length > bytes.size() - at) {
        return false;
    }
    item.tag = bytes[0];
    item.content = bytes.subspan(at, length);
    item.whole = bytes.first(at + length);
    bytes = bytes.subspan(at + length);
    return true;
}

// Reads the next item, which must carry `tag`.
inline bool ReadTagged(ByteView& bytes, std::uint8_t tag, DerItem& item) {
    ByteView copy = bytes;
    if (!ReadItem(copy, item) || item.tag != tag) {
        return false;
    }
    bytes = copy;
    return true;
}

// Appends one item: the tag, the definite length, then the content parts in order.
inline void AppendItem(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t length) {
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t octets[4];
    std::size_t count = 0;
    for (std::size_t n = length; n > 0; n >>= 8) {
        octets[count++] = static_cast<std::uint8_t>(n & 0xFF);
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) {
        out.push_back(octets[--count]);
    }
}

// The length of an item's tag and length octets for a content of `length` bytes.
inline std::size_t HeaderSize(std::size_t length) {
    if (length < 0x80) {
        return 2;
    }
    std::size_t size = 2;
    for (std::size_t n = length; n > 0; n >>= 8) {
        ++size;
    }
    return size;
}

inline void Append(std::vector<std::uint8_t>& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace negauth::platform::posix::krb5direct

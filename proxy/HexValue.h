// One hexadecimal digit's value, for the percent-escapes of a path and the keys of a file.
#pragma once

namespace negauth::proxy {

// 0 to 15, or -1 for a character that is no hexadecimal digit.
constexpr int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace negauth::proxy

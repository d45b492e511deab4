// The keys that seal and open the session cookies, read from a file only the proxy may read:
// one key a line, the first seals new cookies and every one opens them, so a key is rotated in
// by putting a new one first and out, once the cookies it sealed have expired, by removing it.
// The key bytes are wiped when the keys are released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace negauth::proxy {

class CookieKeys {
public:
    static constexpr std::size_t kKeySize = 32;  // AES-256
    static constexpr std::size_t kMaxIdSize = 32;

    // A key file that cannot be read, is open to others than its owner, or holds a line that is
    // not `ID HEX`.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Raises Error, naming the file and, for a line it cannot read, the line.
    static std::shared_ptr<const CookieKeys> Load(const std::string& path);
    // The same from the file's text; `where` names it in the errors.
    static std::shared_ptr<const CookieKeys> Parse(std::string_view text, const std::string& where);

    CookieKeys(const CookieKeys&) = delete;
    CookieKeys& operator=(const CookieKeys&) = delete;
    ~CookieKeys();

    // The key that seals: the file's first.
    std::string_view SealingId() const { return ids.front(); }
    std::span<const std::uint8_t, kKeySize> SealingKey() const { return KeyAt(0); }
    // The key a cookie names, none when the file no longer holds it.
    std::optional<std::span<const std::uint8_t, kKeySize>> Find(std::string_view id) const;

private:
    explicit CookieKeys(std::size_t count);
    std::span<const std::uint8_t, kKeySize> KeyAt(std::size_t index) const {
        return std::span<const std::uint8_t, kKeySize>(material.get() + index * kKeySize, kKeySize);
    }

    std::vector<std::string> ids;
    // One block for every key, allocated once: nothing is moved or copied, so nothing is left
    // behind unwiped.
    std::unique_ptr<std::uint8_t[]> material;
    std::size_t count;
};

}  // namespace negauth::proxy

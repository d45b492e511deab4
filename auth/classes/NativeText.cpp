#include "auth/classes/NativeText.h"

#include <cstring>
#include <new>

#include "common/SecureZero.h"
#include "platform/Platform.h"

namespace negauth {

platform::WCHAR* CopyToNativeString(std::u16string_view text) {
    const std::size_t units = text.size() + 1;
    if (units > SIZE_MAX / sizeof(platform::WCHAR)) {
        throw std::bad_alloc();
    }
    auto* copy = static_cast<platform::WCHAR*>(
        platform::LocalAlloc(platform::LMEM_FIXED, units * sizeof(platform::WCHAR)));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    if (!text.empty()) {
        std::memcpy(copy, text.data(), text.size() * sizeof(platform::WCHAR));
    }
    copy[text.size()] = u'\0';
    return copy;
}

platform::WCHAR* GetLPCTSTRFromString(const Text& inputString) {
    if (!inputString || inputString->empty()) {
        return nullptr;
    }
    return CopyToNativeString(*inputString);
}

platform::ULONG NativeLength(const platform::WCHAR* copy) {
    if (copy == nullptr) {
        return 0;
    }
    return static_cast<platform::ULONG>(std::u16string_view(copy).size());
}

void ReleaseNativeString(platform::WCHAR* copy) {
    if (copy == nullptr) {
        return;
    }
    // A copy may hold NULs of its own: the allocation is sized by the text, not by the first
    // NUL, so wipe what the heap reports rather than what a reader would see.
    SecureZero(copy, platform::LocalSize(copy));
    platform::LocalFree(copy);
}

}  // namespace negauth

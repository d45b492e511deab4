#include "auth/api/ContextNames.h"

#include <memory>

#include "common/Utf8Codec.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::optional<std::chrono::system_clock::time_point> TimeOf(const TimeStamp& stamp) {
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(stamp.HighPart)) << 32) |
        stamp.LowPart);
    // Windows' "never" is the largest time it can write; zero is no time at all.
    if (ticks <= 0 || ticks == 0x7FFFFFFFFFFFFFFF) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(ticks / kTicksPerSecond - kSecondsFrom1601To1970));
}

struct ContextBufferRelease {
    void operator()(WCHAR* block) const noexcept { FreeContextBuffer(block); }
};

}  // namespace

void ReadContextNames(CtxtHandle* context, Result& result) {
    SecPkgContext_Lifespan lifespan{};
    if (QueryContextAttributesW(context, SECPKG_ATTR_LIFESPAN, &lifespan) == SEC_E_OK) {
        result.expiry = TimeOf(lifespan.tsExpiry);
    }
    NEGAUTH_CONTEXT_NAMES names{};
    if (QueryContextAttributesW(context, NEGAUTH_ATTR_CONTEXT_NAMES, &names) != SEC_E_OK ||
        names.Principal == nullptr) {
        return;
    }
    const std::unique_ptr<WCHAR, ContextBufferRelease> block(names.Principal);
    // Names from the platform may hold what UTF-8 cannot carry; such a name is left out rather
    // than guessed at.
    if (ConvertUtf16ToUtf8(names.Principal, result.principal)) {
        result.principal.clear();
    }
    if (names.LocalName != nullptr && ConvertUtf16ToUtf8(names.LocalName, result.localName)) {
        result.localName.clear();
    }
}

}  // namespace negauth

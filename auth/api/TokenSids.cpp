#include "auth/api/TokenSids.h"

#include <cstdint>
#include <vector>

#include "common/SidText.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

// One GetTokenInformation answer in storage aligned for its records; empty when the platform
// refuses it.
std::vector<std::uint64_t> Information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD needed = 0;
    if (GetTokenInformation(token, kind, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
        return {};
    }
    std::vector<std::uint64_t> storage((needed + 7) / 8);
    const DWORD given = static_cast<DWORD>(storage.size() * 8);
    if (!GetTokenInformation(token, kind, storage.data(), given, &needed) || needed > given) {
        return {};
    }
    return storage;
}

std::string TextOf(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) {
        return {};
    }
    return SidText({static_cast<const std::uint8_t*>(sid), GetLengthSid(sid)});
}

}  // namespace

void ReadTokenSids(HANDLE token, Result& result) {
    result.userSid.clear();
    result.groups.clear();
    if (token == nullptr) {
        return;
    }
    const std::vector<std::uint64_t> groups = Information(token, TokenGroups);
    if (groups.empty()) {
        return;
    }
    const std::vector<std::uint64_t> user = Information(token, TokenUser);
    if (user.empty()) {
        return;
    }
    result.userSid = TextOf(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    const auto* record = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    const SID_AND_ATTRIBUTES* entries = record->Groups;
    result.groups.reserve(record->GroupCount);
    for (DWORD i = 0; i < record->GroupCount; ++i) {
        std::string text = TextOf(entries[i].Sid);
        if (!text.empty()) {
            result.groups.push_back({std::move(text), entries[i].Attributes});
        }
    }
    if (result.userSid.empty()) {
        result.groups.clear();
    }
}

}  // namespace negauth

// Access tokens, SIDs and the account lookup.
#include <cstddef>
#include <cstring>

#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/Identity.h"

namespace negauth::platform {

using namespace posix;

namespace {

std::shared_ptr<AccessToken> FindToken(HANDLE handle) {
    return TableOf<AccessToken>().Find(reinterpret_cast<ULONG_PTR>(handle));
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// Copies `text` and its NUL into a buffer of `capacity` characters.
void CopyName(const std::u16string& text, WCHAR* buffer) {
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

}  // namespace

BOOL CloseHandle(HANDLE hObject) {
    return GuardWin32Call([&]() -> BOOL {
        if (TableOf<AccessToken>().Remove(reinterpret_cast<ULONG_PTR>(hObject)) == nullptr) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        return 1;
    });
}

namespace {

// TOKEN_USER with the SID after the record, in the same buffer, as Windows lays it out.
BOOL WriteTokenUser(const AccessToken& token, void* information, DWORD length, DWORD* returned) {
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + token.sid.size());
    *returned = needed;
    if (information == nullptr || length < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* record = static_cast<TOKEN_USER*>(information);
    auto* sid = reinterpret_cast<std::uint8_t*>(record + 1);
    std::memcpy(sid, token.sid.data(), token.sid.size());
    record->User.Sid = sid;
    record->User.Attributes = 0;
    return 1;
}

// TOKEN_GROUPS: the count, the records, then the SIDs they point at.
BOOL WriteTokenGroups(const std::vector<SidWithAttributes>& groups, void* information, DWORD length,
                      DWORD* returned) {
    const std::size_t records =
        offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
    std::size_t needed = records;
    for (const SidWithAttributes& group : groups) {
        needed += group.sid.size();
    }
    if (needed > 0xFFFFFFFFu) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *returned = static_cast<DWORD>(needed);
    if (information == nullptr || length < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* record = static_cast<TOKEN_GROUPS*>(information);
    auto* sids = static_cast<std::uint8_t*>(information) + records;
    record->GroupCount = static_cast<DWORD>(groups.size());
    SID_AND_ATTRIBUTES* entries = record->Groups;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::memcpy(sids, groups[i].sid.data(), groups[i].sid.size());
        entries[i].Sid = sids;
        entries[i].Attributes = groups[i].attributes;
        sids += groups[i].sid.size();
    }
    return 1;
}

}  // namespace

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         void* TokenInformation, DWORD TokenInformationLength,
                         DWORD* ReturnLength) {
    return GuardWin32Call([&]() -> BOOL {
        const auto token = FindToken(TokenHandle);
        if (token == nullptr) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        if (ReturnLength == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (TokenInformationClass == TokenUser) {
            return WriteTokenUser(*token, TokenInformation, TokenInformationLength, ReturnLength);
        }
        // A token whose SIDs no domain vouched for has no groups to tell; an empty list would
        // say that the user belongs to none.
        if (TokenInformationClass == TokenGroups && token->groups) {
            return WriteTokenGroups(*token->groups, TokenInformation, TokenInformationLength,
                                    ReturnLength);
        }
        return Fail(ERROR_INVALID_PARAMETER);
    });
}

BOOL IsValidSid(PSID pSid) {
    return SidLength(pSid).has_value() ? 1 : 0;
}

DWORD GetLengthSid(PSID pSid) {
    const auto length = SidLength(pSid);
    return length ? static_cast<DWORD>(*length) : 0;
}

BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    const auto length = SidLength(pSourceSid);
    if (!length || pDestinationSid == nullptr) {
        return Fail(ERROR_INVALID_SID);
    }
    if (nDestinationSidLength < *length) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memmove(pDestinationSid, pSourceSid, *length);
    return 1;
}

BOOL LookupAccountSidW(const WCHAR* /*lpSystemName*/, PSID Sid, WCHAR* Name, DWORD* cchName,
                       WCHAR* ReferencedDomainName, DWORD* cchReferencedDomainName,
                       SID_NAME_USE* peUse) {
    return GuardWin32Call([&]() -> BOOL {
        const auto length = SidLength(Sid);
        if (!length) {
            return Fail(ERROR_INVALID_SID);
        }
        if (cchName == nullptr || cchReferencedDomainName == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        const auto account = AccountOfSid({static_cast<const std::uint8_t*>(Sid), *length});
        if (!account) {
            return Fail(ERROR_NONE_MAPPED);
        }
        // Too small: both sizes, each with room for the NUL, as Windows reports them.
        const DWORD nameNeeded = static_cast<DWORD>(account->name.size() + 1);
        const DWORD domainNeeded = static_cast<DWORD>(account->domain.size() + 1);
        if (Name == nullptr || ReferencedDomainName == nullptr || *cchName < nameNeeded ||
            *cchReferencedDomainName < domainNeeded) {
            *cchName = nameNeeded;
            *cchReferencedDomainName = domainNeeded;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        CopyName(account->name, Name);
        CopyName(account->domain, ReferencedDomainName);
        *cchName = nameNeeded - 1;
        *cchReferencedDomainName = domainNeeded - 1;
        if (peUse != nullptr) {
            *peUse = SidTypeUser;
        }
        return 1;
    });
}

}  // namespace negauth::platform

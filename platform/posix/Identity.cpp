#include "platform/posix/Identity.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/posix/Gss.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/Utf.h"

namespace negauth::platform::posix {
namespace {

constexpr std::uint8_t kSidRevision = 1;
constexpr std::uint8_t kMaxSubAuthorities = 15;
constexpr std::uint8_t kNtAuthority = 5;
constexpr std::uint32_t kNonUniqueDomain = 21;
// Relative identifiers below 1000 are the well-known accounts of a Windows domain.
constexpr std::uint32_t kFirstAccountRid = 1000;

std::uint64_t Fnv1a(std::u16string_view text, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (const char16_t unit : text) {
        for (const std::uint8_t byte :
             {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

std::vector<std::uint8_t> MakeSid(const std::uint32_t (&subAuthorities)[5]) {
    std::vector<std::uint8_t> sid = {kSidRevision, 5, 0, 0, 0, 0, 0, kNtAuthority};
    for (const std::uint32_t value : subAuthorities) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return sid;
}

struct SidRegistry {
    std::mutex mutex;
    std::map<std::vector<std::uint8_t>, AccountName> accounts;
    std::map<std::pair<std::u16string, std::u16string>, std::vector<std::uint8_t>> sids;
};

SidRegistry& Registry() {
    static auto* registry = new SidRegistry();
    return *registry;
}

// Undoes the escapes of a displayed Kerberos principal (krb5_unparse_name).
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            switch (next) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case '0':
                    out += '\0';
                    break;
                default:
                    out += next;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

AccountName KerberosAccount(std::string_view principal) {
    std::size_t realmAt = std::string_view::npos;
    for (std::size_t i = 0; i < principal.size(); ++i) {
        if (principal[i] == '\\') {
            ++i;
        } else if (principal[i] == '@') {
            realmAt = i;
        }
    }
    if (realmAt == std::string_view::npos) {
        return {FromUtf8(Unescape(principal)), {}};
    }
    return {FromUtf8(Unescape(principal.substr(0, realmAt))),
            FromUtf8(Unescape(principal.substr(realmAt + 1)))};
}

AccountName NtlmAccount(std::string_view name) {
    const std::size_t separator = name.find('\\');
    if (separator == std::string_view::npos) {
        return {FromUtf8(name), {}};
    }
    return {FromUtf8(name.substr(separator + 1)), FromUtf8(name.substr(0, separator))};
}

}  // namespace

AccountName AccountOfPeer(std::string_view displayName, gss_const_OID mechanism) {
    if (SameMechanism(mechanism, &kKerberosMechanism) ||
        SameMechanism(mechanism, &kMicrosoftKerberosMechanism)) {
        return KerberosAccount(displayName);
    }
    if (SameMechanism(mechanism, &kNtlmMechanism)) {
        return NtlmAccount(displayName);
    }
    return {FromUtf8(displayName), {}};
}

std::vector<std::uint8_t> IssueSid(const AccountName& account) {
    SidRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto key = std::make_pair(account.name, account.domain);
    if (const auto known = registry.sids.find(key); known != registry.sids.end()) {
        return known->second;
    }
    const std::uint64_t domainHash = Fnv1a(account.domain);
    const std::uint64_t domainHash2 = Fnv1a(account.domain, domainHash ^ 0x9e3779b97f4a7c15ull);
    std::uint32_t rid =
        kFirstAccountRid + static_cast<std::uint32_t>(Fnv1a(account.name, domainHash2) %
                                                      (0xFFFFFFFFull - kFirstAccountRid));
    std::vector<std::uint8_t> sid;
    for (;;) {
        sid = MakeSid({kNonUniqueDomain, static_cast<std::uint32_t>(domainHash),
                       static_cast<std::uint32_t>(domainHash >> 32),
                       static_cast<std::uint32_t>(domainHash2), rid});
        if (registry.accounts.find(sid) == registry.accounts.end()) {
            break;
        }
        rid = rid == 0xFFFFFFFFu ? kFirstAccountRid : rid + 1;
    }
    // Both maps or neither: an account in one map alone would get another SID from every later
    // call, and each call that failed there would leave one more behind.
    const auto added = registry.accounts.emplace(sid, account).first;
    try {
        registry.sids.emplace(key, sid);
    } catch (...) {
        registry.accounts.erase(added);
        throw;
    }
    return sid;
}

std::optional<AccountName> AccountOfSid(std::span<const std::uint8_t> sid) {
    SidRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.accounts.find(std::vector<std::uint8_t>(sid.begin(), sid.end()));
    if (found == registry.accounts.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::size_t> SidLength(const void* sid) {
    if (sid == nullptr) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    if (bytes[0] != kSidRevision || bytes[1] > kMaxSubAuthorities) {
        return std::nullopt;
    }
    return 8 + 4 * static_cast<std::size_t>(bytes[1]);
}

namespace {

// The domain's SID for an account, so that the lookup the classes make of a token's user SID
// finds the account's name. The latest exchange's name wins: a renamed account's new name.
void RegisterDomainSid(const std::vector<std::uint8_t>& sid, const AccountName& account) {
    SidRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.accounts.insert_or_assign(sid, account);
}

}  // namespace

HANDLE IssueToken(const AccountName& account, const LogonInfo* verified) {
    auto token = std::make_shared<AccessToken>();
    token->account = account;
    if (verified != nullptr) {
        RegisterDomainSid(verified->userSid, account);
        token->sid = verified->userSid;
        token->groups = verified->groups;
    } else {
        token->sid = IssueSid(account);
    }
    return reinterpret_cast<HANDLE>(TableOf<AccessToken>().Add(std::move(token)));
}

}  // namespace negauth::platform::posix

// The identities the backend authenticates, the SIDs it issues for them, and the access tokens
// that carry them.
#pragma once

#include <gssapi/gssapi.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NativeTypes.h"
#include "platform/posix/LogonInfo.h"

namespace negauth::platform::posix {

struct AccountName {
    std::u16string name;
    std::u16string domain;
};

// A peer's account from its name as the mechanism displays it: a Kerberos principal
// "user@REALM" gives "user" and "REALM" (the realm follows the last unescaped '@'; escapes are
// undone); NTLM "DOMAIN\user" gives "user" and "DOMAIN", and a name without a domain is the user
// alone. Any other mechanism's name is the user name, with no domain.
AccountName AccountOfPeer(std::string_view displayName, gss_const_OID mechanism);

// The SID issued for an account: S-1-5-21-a-b-c-r, where a, b and c are drawn from the domain
// and r from the domain and name, so that it is the same for the same account throughout the
// process and every account of a domain shares the domain's part. Two accounts whose values
// collide get distinct SIDs all the same: the later one takes the next free r. The table of
// issued SIDs lives as long as the process.
std::vector<std::uint8_t> IssueSid(const AccountName& account);

// The account a SID was issued for; none for a SID this process never issued.
std::optional<AccountName> AccountOfSid(std::span<const std::uint8_t> sid);

// The length of a well-formed SID at `sid`, or none.
std::optional<std::size_t> SidLength(const void* sid);

// An access token: the account a logon or an exchange authenticated.
struct AccessToken {
    AccountName account;
    std::vector<std::uint8_t> sid;
    // The groups, when the client's domain vouched for its SIDs; without them `sid` is the one
    // IssueSid made up and the token answers no TokenGroups.
    std::optional<std::vector<SidWithAttributes>> groups;
};

// A new token handle the caller owns, released by CloseHandle. With `verified`, the token carries
// the domain's user SID and groups, and LookupAccountSidW names the account by that SID too.
HANDLE IssueToken(const AccountName& account, const LogonInfo* verified = nullptr);

}  // namespace negauth::platform::posix

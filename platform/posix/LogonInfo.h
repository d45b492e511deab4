// The client's SIDs from a Kerberos ticket's PAC: the logon information buffer
// (PAC_LOGON_INFO, a KERB_VALIDATION_INFO in NDR's type serialization), as MIT's acceptor hands
// it out through gss_get_name_attribute("urn:mspac:logon-info"). The bytes come from the client's
// ticket: every offset, count and length in them is checked against what is left, and a buffer
// that does not hold together gives nothing at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace negauth::platform::posix {

// SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED: a group that counts.
inline constexpr std::uint32_t kGroupMandatoryEnabled = 7;

struct SidWithAttributes {
    std::vector<std::uint8_t> sid;  // the binary SID, as Windows lays it out
    std::uint32_t attributes = 0;   // SE_GROUP_* of the PAC
};

struct LogonInfo {
    std::vector<std::uint8_t> userSid;
    // The domain's groups (the primary group among them), then the extra SIDs, then the
    // resource groups, in the order the PAC lists them.
    std::vector<SidWithAttributes> groups;
};

// None when the buffer is not a well-formed logon information buffer with a domain SID.
std::optional<LogonInfo> ReadLogonInfo(std::span<const std::uint8_t> buffer);

}  // namespace negauth::platform::posix

// Builds a PAC logon information buffer (KERB_VALIDATION_INFO in NDR's type serialization) as a
// domain controller lays it out, for the reader's tests and the fuzz target's first input.
// Every field the reader checks can be set wrong on purpose.
#pragma once

#include <cstdint>
#include <vector>

namespace negauth::harness {

struct LogonInfoShape {
    std::vector<std::uint32_t> domainSubAuthorities = {21, 1004336348, 1177238915, 682003330};
    std::uint32_t userRid = 1103;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups = {{513, 7}, {1104, 7}};
    // Each an S-1-<authority>-<subs> with its attributes, e.g. S-1-18-1.
    struct ExtraSid {
        std::uint8_t authority;
        std::vector<std::uint32_t> subAuthorities;
        std::uint32_t attributes;
    };
    std::vector<ExtraSid> extraSids = {{18, {1}, 7}};
    std::vector<std::uint32_t> resourceDomain;  // none when empty
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resourceGroups;
    const char16_t* effectiveName = u"alice";
    const char16_t* domainName = u"ADTEST";
    // Faults to plant.
    std::int64_t groupCountDelta = 0;      // the fixed part's count against the array's
    std::int64_t sidConformanceDelta = 0;  // a SID's conformance against its count
    std::uint32_t objectLengthDelta = 0;   // the private header's length beyond the buffer
};

std::vector<std::uint8_t> BuildLogonInfo(const LogonInfoShape& shape);

}  // namespace negauth::harness

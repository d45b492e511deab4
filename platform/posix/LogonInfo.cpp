#include "platform/posix/LogonInfo.h"

#include <cstddef>

namespace negauth::platform::posix {
namespace {

constexpr std::uint8_t kMaxSubAuthorities = 15;
// A PAC's own limit is the ticket's size; this one keeps a hostile count from reserving memory
// for entries that the buffer could never hold anyway (each takes at least 8 bytes).
constexpr std::uint32_t kEntrySize = 8;

// A little-endian NDR stream over the serialized buffer: every read checks what is left and a
// failed read poisons the stream, so a caller checks once at the end of each step.
class NdrReader {
public:
    explicit NdrReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

    void Align(std::size_t to) {
        const std::size_t padding = (to - at_ % to) % to;
        Skip(padding);
    }
    void Skip(std::size_t count) {
        if (!ok_ || count > bytes_.size() - at_) {
            ok_ = false;
            return;
        }
        at_ += count;
    }
    std::uint8_t U8() {
        if (!ok_ || bytes_.size() - at_ < 1) {
            ok_ = false;
            return 0;
        }
        return bytes_[at_++];
    }
    std::uint16_t U16() {
        Align(2);
        const std::uint16_t low = U8();
        return static_cast<std::uint16_t>(low | (U8() << 8));
    }
    std::uint32_t U32() {
        Align(4);
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<std::uint32_t>(U8()) << shift;
        }
        return value;
    }
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        if (!ok_ || count > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        const auto out = bytes_.subspan(at_, count);
        at_ += count;
        return out;
    }
    void Fail() { ok_ = false; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// An RPC_UNICODE_STRING's fixed part; its characters follow among the deferred pointers.
struct CountedString {
    std::uint16_t length = 0;
    std::uint16_t maximumLength = 0;
    std::uint32_t pointer = 0;
};

CountedString ReadCountedString(NdrReader& in) {
    CountedString text;
    text.length = in.U16();
    text.maximumLength = in.U16();
    text.pointer = in.U32();
    return text;
}

// The deferred characters of a string: a conformant varying array of UTF-16 code units, which
// must agree with the lengths the fixed part gave. Only skipped: the names come from GSS-API.
void SkipStringCharacters(NdrReader& in, const CountedString& text) {
    if (text.pointer == 0) {
        return;
    }
    const std::uint32_t maximum = in.U32();
    const std::uint32_t offset = in.U32();
    const std::uint32_t actual = in.U32();
    if (text.length % 2 != 0 || offset != 0 || actual > maximum || actual != text.length / 2u ||
        maximum != text.maximumLength / 2u) {
        in.Fail();
        return;
    }
    in.Skip(static_cast<std::size_t>(actual) * 2);
}

// A deferred RPC_SID: its sub-authority count first (the conformance), then the SID itself.
std::vector<std::uint8_t> ReadSid(NdrReader& in) {
    const std::uint32_t conformance = in.U32();
    const auto fixed = in.Bytes(8);
    if (!in.ok() || fixed[1] > kMaxSubAuthorities || fixed[1] != conformance || fixed[0] != 1) {
        in.Fail();
        return {};
    }
    const auto subAuthorities = in.Bytes(4u * fixed[1]);
    if (!in.ok()) {
        return {};
    }
    std::vector<std::uint8_t> sid(fixed.begin(), fixed.end());
    sid.insert(sid.end(), subAuthorities.begin(), subAuthorities.end());
    return sid;
}

// The conformance of a deferred array, which must be the count its structure gave and fit in
// what is left.
bool ReadConformance(NdrReader& in, std::uint32_t count) {
    const std::uint32_t conformance = in.U32();
    if (!in.ok() || conformance != count || count > in.left() / kEntrySize) {
        in.Fail();
        return false;
    }
    return true;
}

struct RidWithAttributes {
    std::uint32_t rid = 0;
    std::uint32_t attributes = 0;
};

std::vector<RidWithAttributes> ReadGroupMemberships(NdrReader& in, std::uint32_t count) {
    std::vector<RidWithAttributes> groups;
    if (!ReadConformance(in, count)) {
        return groups;
    }
    groups.reserve(count);
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        const std::uint32_t rid = in.U32();
        groups.push_back({rid, in.U32()});
    }
    return groups;
}

std::vector<std::uint8_t> WithRid(const std::vector<std::uint8_t>& domain, std::uint32_t rid) {
    std::vector<std::uint8_t> sid = domain;
    if (sid.size() < 8 || sid[1] >= kMaxSubAuthorities) {
        return {};
    }
    ++sid[1];
    for (int shift = 0; shift < 32; shift += 8) {
        sid.push_back(static_cast<std::uint8_t>(rid >> shift));
    }
    return sid;
}

// NDR's type serialization version 1 (MS-RPCE 2.2.6): an 8-byte common header for
// little-endian data, then the 8-byte private header whose first word is the length of the
// object that follows.
std::optional<std::span<const std::uint8_t>> SerializedObject(std::span<const std::uint8_t> b) {
    if (b.size() < 16 || b[0] != 1 || b[1] != 0x10 || b[2] != 8 || b[3] != 0) {
        return std::nullopt;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(b[8]) | (b[9] << 8) | (b[10] << 16) |
                                 (static_cast<std::uint32_t>(b[11]) << 24);
    if (length > b.size() - 16) {
        return std::nullopt;
    }
    return b.subspan(16, length);
}

}  // namespace

std::optional<LogonInfo> ReadLogonInfo(std::span<const std::uint8_t> buffer) {
    const auto object = SerializedObject(buffer);
    if (!object) {
        return std::nullopt;
    }
    NdrReader in(*object);
    // The top-level pointer to the KERB_VALIDATION_INFO.
    if (in.U32() == 0) {
        return std::nullopt;
    }
    // Six FILETIMEs: logon, logoff, kick-off, password set, can change, must change.
    in.Skip(6 * 8);
    CountedString strings[6];
    for (CountedString& text : strings) {
        text = ReadCountedString(in);
    }
    in.U16();  // LogonCount
    in.U16();  // BadPasswordCount
    const std::uint32_t userId = in.U32();
    in.U32();  // PrimaryGroupId: also among the group memberships
    const std::uint32_t groupCount = in.U32();
    const std::uint32_t groupsPointer = in.U32();
    in.U32();     // UserFlags
    in.Skip(16);  // UserSessionKey
    const CountedString logonServer = ReadCountedString(in);
    const CountedString logonDomainName = ReadCountedString(in);
    const std::uint32_t domainIdPointer = in.U32();
    in.Skip(2 * 4);  // Reserved1
    in.U32();        // UserAccountControl
    in.U32();        // SubAuthStatus
    in.Skip(2 * 8);  // LastSuccessfulILogon, LastFailedILogon
    in.U32();        // FailedILogonCount
    in.U32();        // Reserved3
    const std::uint32_t sidCount = in.U32();
    const std::uint32_t extraSidsPointer = in.U32();
    const std::uint32_t resourceDomainPointer = in.U32();
    const std::uint32_t resourceGroupCount = in.U32();
    const std::uint32_t resourceGroupsPointer = in.U32();
    if (!in.ok() || domainIdPointer == 0 || (groupsPointer == 0 && groupCount != 0) ||
        (extraSidsPointer == 0 && sidCount != 0) ||
        (resourceGroupsPointer == 0 && resourceGroupCount != 0)) {
        return std::nullopt;
    }

    // The deferred referents, in the order of their pointers in the structure.
    for (const CountedString& text : strings) {
        SkipStringCharacters(in, text);
    }
    std::vector<RidWithAttributes> domainGroups;
    if (groupsPointer != 0) {
        domainGroups = ReadGroupMemberships(in, groupCount);
    }
    SkipStringCharacters(in, logonServer);
    SkipStringCharacters(in, logonDomainName);
    const std::vector<std::uint8_t> domainSid = ReadSid(in);

    LogonInfo info;
    info.userSid = WithRid(domainSid, userId);
    for (const RidWithAttributes& group : domainGroups) {
        info.groups.push_back({WithRid(domainSid, group.rid), group.attributes});
    }
    if (extraSidsPointer != 0 && ReadConformance(in, sidCount)) {
        // KERB_SID_AND_ATTRIBUTES: a pointer and the attributes each, then the SIDs deferred.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        entries.reserve(sidCount);
        for (std::uint32_t i = 0; i < sidCount && in.ok(); ++i) {
            const std::uint32_t pointer = in.U32();
            entries.emplace_back(pointer, in.U32());
        }
        for (const auto& [pointer, attributes] : entries) {
            if (pointer == 0 || !in.ok()) {
                // A null SID in the list names nobody; the list is not to be trusted.
                in.Fail();
                break;
            }
            info.groups.push_back({ReadSid(in), attributes});
        }
    }
    if (resourceDomainPointer != 0) {
        const std::vector<std::uint8_t> resourceDomain = ReadSid(in);
        if (resourceGroupsPointer != 0) {
            for (const RidWithAttributes& group : ReadGroupMemberships(in, resourceGroupCount)) {
                info.groups.push_back({WithRid(resourceDomain, group.rid), group.attributes});
            }
        }
    } else if (resourceGroupsPointer != 0) {
        return std::nullopt;
    }
    if (!in.ok() || info.userSid.empty()) {
        return std::nullopt;
    }
    for (const SidWithAttributes& group : info.groups) {
        if (group.sid.empty()) {
            return std::nullopt;
        }
    }
    return info;
}

}  // namespace negauth::platform::posix

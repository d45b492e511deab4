/*
 * Writes a Kerberos PAC's logon information in NDR from a shape the caller describes. The fixed
 * part goes first, holding counts and pointer ids; the data behind the pointers follows in the
 * same order, and a 16-byte header is put in front at the end. The shape's deltas falsify single
 * counts or the length while the data stays as it is, which yields malformed input on purpose.
 */
#include "harness/LogonInfoBuilder.h"

#include <string_view>

namespace negauth::harness {
namespace {

class NdrWriter {
public:
    std::vector<std::uint8_t> bytes;

    // Offsets count from the start of the body; the header added later is 16 bytes long, so it
    // leaves 2-, 4- and 8-byte alignment intact.
    void Align(std::size_t to) {
        while (bytes.size() % to != 0) {
            bytes.push_back(0);
        }
    }
    void U16(std::uint16_t value) {
        Align(2);
        bytes.push_back(static_cast<std::uint8_t>(value));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void U32(std::uint32_t value) {
        Align(4);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void Zeros(std::size_t count) { bytes.insert(bytes.end(), count, 0); }
    // Both lengths are in bytes, so "DC" gives 4 and 4. An empty text gets a null pointer and uses
    // up no id, which is why Characters writes nothing for it.
    void CountedString(std::u16string_view text, std::uint32_t& pointer) {
        U16(static_cast<std::uint16_t>(text.size() * 2));
        U16(static_cast<std::uint16_t>(text.size() * 2));
        U32(text.empty() ? 0 : pointer++);
    }
    void Characters(std::u16string_view text) {
        if (text.empty()) {
            return;
        }
        // Maximum count, offset and actual count, in UTF-16 units and without a terminator: "DC"
        // gives 2, 0, 2 and then its two units.
        U32(static_cast<std::uint32_t>(text.size()));
        U32(0);
        U32(static_cast<std::uint32_t>(text.size()));
        for (const char16_t unit : text) {
            U16(unit);
        }
    }
    // The delta changes only the array count in front of the SID. With four sub-authorities and a
    // delta of 1, that count says 5 while the SID's own count byte says 4.
    void Sid(std::uint8_t authority, const std::vector<std::uint32_t>& subs, std::int64_t delta) {
        U32(static_cast<std::uint32_t>(static_cast<std::int64_t>(subs.size()) + delta));
        bytes.push_back(1);
        bytes.push_back(static_cast<std::uint8_t>(subs.size()));
        Zeros(5);
        bytes.push_back(authority);
        for (const std::uint32_t sub : subs) {
            U32(sub);
        }
    }
};

}  // namespace

std::vector<std::uint8_t> BuildLogonInfo(const LogonInfoShape& shape) {
    NdrWriter out;
    // Ids only have to be nonzero and distinct; they are not offsets, so a reader finds the data
    // by order alone.
    std::uint32_t pointer = 0x20000;
    out.U32(pointer++);  // the top-level pointer
    out.Zeros(6 * 8);
    const std::u16string_view names[6] = {shape.effectiveName, u"", u"", u"", u"", u""};
    for (const auto name : names) {
        out.CountedString(name, pointer);
    }
    out.U16(1);
    out.U16(0);
    out.U32(shape.userRid);
    out.U32(513);
    // Only this count takes the delta; the one written with the array below stays true, so three
    // groups and a delta of 1 give 4 here and 3 there.
    out.U32(static_cast<std::uint32_t>(static_cast<std::int64_t>(shape.groups.size()) +
                                       shape.groupCountDelta));
    out.U32(shape.groups.empty() ? 0 : pointer++);
    out.U32(0x20);  // UserFlags: extra SIDs
    out.Zeros(16);
    out.CountedString(u"DC", pointer);
    out.CountedString(shape.domainName, pointer);
    out.U32(pointer++);  // LogonDomainId
    out.Zeros(8);
    out.U32(0x210);
    out.U32(0);
    out.Zeros(16);
    out.U32(0);
    out.U32(0);
    out.U32(static_cast<std::uint32_t>(shape.extraSids.size()));
    out.U32(shape.extraSids.empty() ? 0 : pointer++);
    out.U32(shape.resourceDomain.empty() ? 0 : pointer++);
    out.U32(static_cast<std::uint32_t>(shape.resourceGroups.size()));
    out.U32(shape.resourceGroups.empty() ? 0 : pointer++);

    // From here on, the order must match that of the pointers above, and each condition must match
    // the one that chose between a null pointer and an id.
    for (const auto name : names) {
        out.Characters(name);
    }
    if (!shape.groups.empty()) {
        out.U32(static_cast<std::uint32_t>(shape.groups.size()));
        for (const auto& [rid, attributes] : shape.groups) {
            out.U32(rid);
            out.U32(attributes);
        }
    }
    out.Characters(u"DC");
    out.Characters(shape.domainName);
    out.Sid(5, shape.domainSubAuthorities, shape.sidConformanceDelta);
    if (!shape.extraSids.empty()) {
        out.U32(static_cast<std::uint32_t>(shape.extraSids.size()));
        // The whole array precedes the SIDs it points to: two extras give id, attributes, id,
        // attributes, SID, SID.
        for (const auto& extra : shape.extraSids) {
            out.U32(pointer++);
            out.U32(extra.attributes);
        }
        for (const auto& extra : shape.extraSids) {
            out.Sid(extra.authority, extra.subAuthorities, 0);
        }
    }
    if (!shape.resourceDomain.empty()) {
        out.Sid(5, shape.resourceDomain, 0);
    }
    if (!shape.resourceGroups.empty()) {
        out.U32(static_cast<std::uint32_t>(shape.resourceGroups.size()));
        for (const auto& [rid, attributes] : shape.resourceGroups) {
            out.U32(rid);
            out.U32(attributes);
        }
    }
    out.Align(8);

    // The stated length covers the padded body without the header; the delta alters the number and
    // adds or removes no bytes.
    const std::uint32_t length =
        static_cast<std::uint32_t>(out.bytes.size()) + shape.objectLengthDelta;
    std::vector<std::uint8_t> buffer = {1, 0x10, 8, 0, 0xCC, 0xCC, 0xCC, 0xCC};
    for (int shift = 0; shift < 32; shift += 8) {
        buffer.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    buffer.insert(buffer.end(), 4, 0);
    buffer.insert(buffer.end(), out.bytes.begin(), out.bytes.end());
    return buffer;
}

}  // namespace negauth::harness

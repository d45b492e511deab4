// The PAC logon information reader against buffers laid out as a domain controller writes them,
// and against each way a hostile ticket could bend one; and SIDs as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SidText.h"
#include "harness/LogonInfoBuilder.h"
#include "platform/posix/LogonInfo.h"

namespace negauth::testing {
namespace {

using harness::BuildLogonInfo;
using harness::LogonInfoShape;
using platform::posix::ReadLogonInfo;

// Puts SID and decimal attributes into one string per group, so a single vector comparison checks
// the SIDs, their attributes and the order the reader returned them in. Attributes 0x20000007 come
// out as "/536870919".
std::vector<std::string> GroupTexts(const platform::posix::LogonInfo& info) {
    std::vector<std::string> texts;
    for (const auto& group : info.groups) {
        texts.push_back(SidText(group.sid) + "/" + std::to_string(group.attributes));
    }
    return texts;
}

TEST(LogonInfoReaderTest, ReadsTheUserDomainGroupsExtraSidsAndResourceGroups) {
    LogonInfoShape shape;
    // A resource group is stored as a relative ID only; the reader has to append it to this
    // domain. {21, 1, 2, 3} with 1500 must give S-1-5-21-1-2-3-1500.
    shape.resourceDomain = {21, 1, 2, 3};
    shape.resourceGroups = {{1500, 0x20000007}};
    const auto info = ReadLogonInfo(BuildLogonInfo(shape));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(SidText(info->userSid), "S-1-5-21-1004336348-1177238915-682003330-1103");
    // The order is part of the expectation: domain groups first, then extra SIDs, then resource
    // groups. Groups 513 and 1104 and S-1-18-1 come from the builder's default shape.
    EXPECT_EQ(GroupTexts(*info), (std::vector<std::string>{
                                     "S-1-5-21-1004336348-1177238915-682003330-513/7",
                                     "S-1-5-21-1004336348-1177238915-682003330-1104/7",
                                     "S-1-18-1/7",
                                     "S-1-5-21-1-2-3-1500/536870919",
                                 }));

    // Nothing but the user: no groups, no extra SIDs, no names.
    LogonInfoShape bare;
    // With the optional parts gone the reader must still succeed and report an empty group list,
    // not treat their absence as a malformed buffer.
    bare.groups.clear();
    bare.extraSids.clear();
    bare.effectiveName = u"";
    const auto alone = ReadLogonInfo(BuildLogonInfo(bare));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(SidText(alone->userSid), "S-1-5-21-1004336348-1177238915-682003330-1103");
    EXPECT_TRUE(alone->groups.empty());
}

TEST(LogonInfoReaderTest, RefusesEveryBentCountLengthAndHeader) {
    struct Case {
        const char* what;
        LogonInfoShape shape;
    };
    std::vector<Case> cases;
    // Starts each case from a fresh default shape and lets the lambda bend one field, so a refusal
    // can be put down to that field alone.
    auto add = [&](const char* what, auto change) {
        LogonInfoShape shape;
        change(shape);
        cases.push_back({what, shape});
    };
    add("a group count above the array's", [](LogonInfoShape& s) { s.groupCountDelta = 1; });
    add("a group count below the array's", [](LogonInfoShape& s) { s.groupCountDelta = -1; });
    // Pushes the count close to 2^31, far past what the buffer can hold, so the reader has to
    // refuse it by bounds and not by trying to walk or reserve that many entries.
    add("a huge group count", [](LogonInfoShape& s) { s.groupCountDelta = 0x7FFFFFF0; });
    // The encoding states the number of sub-authorities twice, once as the array's conformance and
    // once inside the SID. The two must agree, or the fields after the SID would be read from the
    // wrong offset.
    add("a SID whose conformance is not its count",
        [](LogonInfoShape& s) { s.sidConformanceDelta = 1; });
    // A SID holds at most 15 sub-authorities. The user and group SIDs are the domain's plus one
    // RID, which would make 16 here.
    add("a domain SID with 15 sub-authorities, so no room for the RID",
        [](LogonInfoShape& s) { s.domainSubAuthorities.assign(15, 7); });
    add("an object longer than the buffer", [](LogonInfoShape& s) { s.objectLengthDelta = 1; });
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadLogonInfo(BuildLogonInfo(c.shape)).has_value()) << c.what;
    }

    // The unbent buffer must be readable; otherwise the refusals checked in this test would prove
    // nothing.
    const std::vector<std::uint8_t> good = BuildLogonInfo({});
    ASSERT_TRUE(ReadLogonInfo(good).has_value());
    // Every truncation, with the private header's length made to agree, so that the object
    // itself ends early.
    for (std::size_t size = 0; size < good.size(); ++size) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + size);
        // Below 16 bytes there is no whole header to patch. From there on bytes 8 to 11 hold, low
        // byte first, the length of what follows the header: a cut to 300 bytes stores 284, that
        // is 1C 01 00 00.
        if (cut.size() >= 16) {
            const std::uint32_t length = static_cast<std::uint32_t>(cut.size() - 16);
            for (int i = 0; i < 4; ++i) {
                cut[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
            }
        }
        const auto info = ReadLogonInfo(cut);
        // The trailing alignment padding may go without loss; nothing more.
        EXPECT_TRUE(!info.has_value() || good.size() - size < 8) << "cut to " << size;
    }
    for (const std::size_t at : {0u, 1u, 2u}) {
        std::vector<std::uint8_t> header = good;
        // Inverting all bits is sure to change the byte, and the fresh copy keeps the other header
        // bytes good, so each of the three must be checked on its own.
        header[at] ^= 0xFF;
        EXPECT_FALSE(ReadLogonInfo(header).has_value()) << "header byte " << at;
    }
}

TEST(SidTextTest, WritesSidsAsWindowsDoes) {
    struct Case {
        std::vector<std::uint8_t> sid;
        std::string text;
    };
    // The bytes are revision, sub-authority count, a six-byte authority with the high byte first,
    // then 32-bit sub-authorities with the low byte first: 0x21, 2, 0, 0 is 0x221, or 545. An
    // authority too large for 32 bits is written in hexadecimal. An empty text means the SID was
    // refused.
    const Case cases[] = {
        {{1, 1, 0, 0, 0, 0, 0, 18, 1, 0, 0, 0}, "S-1-18-1"},
        {{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0}, "S-1-5-32-545"},
        {{1, 0, 0, 0, 0, 0, 0, 1}, "S-1-1"},
        {{1, 1, 0x12, 0x34, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "S-1-0x123400000000-4294967295"},
        {{1, 1, 0, 0, 0, 0, 0, 5}, ""},     // shorter than its count says
        {{1, 0, 0, 0, 0, 0, 0, 5, 0}, ""},  // longer
        {{2, 0, 0, 0, 0, 0, 0, 5}, ""},     // another revision
        {{1, 16, 0, 0, 0, 0, 0, 5}, ""},    // too many sub-authorities
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SidText(c.sid), c.text);
    }
}

TEST(SidTextTest, ReadsTheTextGssNtlmsspReports) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> sid;
    };
    // The reverse direction. An empty vector marks a text that must be refused, which cannot be
    // confused with a result because even the shortest accepted SID, S-1-1, takes eight bytes.
    const Case cases[] = {
        {"S-1-18-1", {1, 1, 0, 0, 0, 0, 0, 18, 1, 0, 0, 0}},
        {"S-1-5-32-545", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0}},
        {"S-1-1", {1, 0, 0, 0, 0, 0, 0, 1}},
        {"S-1-5-4294967295", {1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"S-1-5-4294967296", {}},                              // beyond 32 bits
        {"S-1-5-99999999999999999999", {}},                    // would overflow
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", {}},  // 16 sub-authorities
        {"S-1-5-", {}},
        {"S-1-5--1", {}},
        {"S-1-5-x", {}},
        {"S-2-5", {}},
        {"S-1-", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SidOfText(c.text), c.sid) << c.text;
    }
    // Fifteen sub-authorities is the largest accepted count, one below the refused text in the
    // table. Going there and back shows that neither direction drops or reorders one.
    const std::vector<std::uint8_t> fifteen =
        SidOfText("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
    EXPECT_EQ(SidText(fifteen), "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
}

}  // namespace
}  // namespace negauth::testing

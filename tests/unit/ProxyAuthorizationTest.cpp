// Who the proxy's allow lists let through, and the SID map they name groups by: the spellings
// of one account over Kerberos, NTLM and Basic, the lists taken as any-of, the map file's faults
// each with its line, and the groups as the upstream is told them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "proxy/AllowRules.h"
#include "proxy/GroupsHeader.h"
#include "proxy/SidNames.h"

namespace negauth::proxy {
namespace {

using ::testing::HasSubstr;

// Checks the path from a signed-in identity to the proxy's decision and to what the upstream is
// told. CanonicalSid() gives a SID its one spelling, SidNames::Parse() builds the two-way map
// between SIDs and group names, AllowRules collects user, realm and group entries that Allows()
// holds against an Identity, and GroupsHeaderValue() writes the group SIDs out with names from the
// map. The tests are mostly tables run through one loop, with accounts and groups made from a
// single domain SID.
constexpr const char* kDomain = "S-1-5-21-100-200-300";

// Appends the account's or group's number to the domain: Sid(513) is "S-1-5-21-100-200-300-513",
// already in canonical form, so results can be compared with it as plain strings.
std::string Sid(int rid) {
    return std::string(kDomain) + "-" + std::to_string(rid);
}

TEST(ProxySidText, OneSpellingOrNone) {
    // Canonical means an upper-case S and no leading zeros, so "S-1-05-021" becomes "S-1-5-21".
    // The limits are tested from both sides: 15 sub-authorities pass and 16 do not,
    // 281474976710655 (2^48 - 1) is the largest authority, and 4294967295 the largest
    // sub-authority. A SID needs at least one sub-authority, which is why "S-1-5" gives nothing.
    const struct {
        const char* text;
        std::optional<std::string> canonical;
    } cases[] = {
        {"S-1-5-21-100-200-300-513", "S-1-5-21-100-200-300-513"},
        {"s-1-5-32-544", "S-1-5-32-544"},
        {"S-1-1-0", "S-1-1-0"},
        {"S-1-05-021", "S-1-5-21"},
        {"S-1-281474976710655-4294967295", "S-1-281474976710655-4294967295"},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", std::nullopt},  // 16 sub-authorities
        {"S-1-281474976710656-1", std::nullopt},                         // authority past 48 bits
        {"S-1-5-4294967296", std::nullopt},                              // past 32 bits
        {"S-1-5-99999999999999999999999", std::nullopt},
        {"S-2-5-21", std::nullopt},
        {"S-1-5", std::nullopt},
        {"S-1-5-", std::nullopt},
        {"S-1--5-21", std::nullopt},
        {"S-1-5-21 ", std::nullopt},
        {"S-1-5-+21", std::nullopt},
        {"X-1-5-21", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanonicalSid(c.text), c.canonical) << c.text;
    }
}

TEST(ProxySidNames, ReadsOneSidAndNameALine) {
    const std::string text =
        "# groups of the AD.TEST domain\n"
        "\n"
        "  " +
        Sid(1105) + "\tengineers  \n" + "s-1-5-21-100-200-300-1106 Domain Admins\r\n" +
        "S-1-5-32-544   Administrators # not a comment\n" + Sid(1107) + " caf\xC3\xA9";
    // Six lines give four entries, as the comment and the blank line add none. Spaces or tabs may
    // surround the SID and follow the name, a CR before the line feed is dropped, '#' opens a
    // comment only at the start of a line, and the last line needs no line feed.
    const SidNames names = SidNames::Parse(text, "groups.map");
    EXPECT_EQ(names.Size(), 4u);
    ASSERT_NE(names.NameOf(Sid(1105)), nullptr);
    EXPECT_EQ(*names.NameOf(Sid(1105)), "engineers");
    ASSERT_NE(names.NameOf(Sid(1106)), nullptr);
    EXPECT_EQ(*names.NameOf(Sid(1106)), "Domain Admins") << "a name keeps its inner spaces";
    EXPECT_EQ(*names.NameOf("S-1-5-32-544"), "Administrators # not a comment");
    EXPECT_EQ(*names.NameOf(Sid(1107)), "caf\xC3\xA9");
    ASSERT_NE(names.SidOf("DOMAIN admins"), nullptr) << "a name in any ASCII case";
    EXPECT_EQ(*names.SidOf("DOMAIN admins"), Sid(1106));
    // The whole name has to match: "Domain" is only the first word of "Domain Admins" and finds
    // nothing.
    EXPECT_EQ(names.SidOf("Domain"), nullptr);
    EXPECT_EQ(names.NameOf(Sid(1)), nullptr);
    EXPECT_EQ(SidNames::Parse("", "empty").Size(), 0u);
}

TEST(ProxySidNames, EachFaultNamesItsLine) {
    const std::string ok = Sid(1) + " one\n";
    // Duplicates are found after normalising: "0300" is the same sub-authority as 300, and "ONE"
    // the same name as "one". The NUL is added through std::string(1, '\0') because a literal
    // converted to a string would end there. The oversized text is one long comment, so the size
    // has to be checked even where no entry would come of it.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {ok + "S-1-5-21-x staff\n", "map:2: not a SID"},
        {ok + "staff S-1-5-21-1\n", "map:2: not a SID"},
        {ok + "# c\n" + Sid(2) + "\n", "map:3: a SID without a name"},
        {ok + Sid(2) + "   \t\n", "map:2: a SID without a name"},
        {ok + Sid(1) + " again\n", "map:2: this SID is named already, on line 1"},
        {ok + "s-1-5-21-100-200-0300-1 again\n", "map:2: this SID is named already, on line 1"},
        {ok + Sid(2) + " ONE\n", "map:2: this name is given already, on line 1"},
        {ok + Sid(2) + " a\x01z\n", "map:2: the name has a control character"},
        {ok + Sid(2) + " a" + std::string(1, '\0') + "z\n", "map:2: the name has a control"},
        {ok + Sid(2) + " a\x7Fz\n", "map:2: the name has a control character"},
        {ok + Sid(2) + " a\rb\n", "map:2: the name has a control character"},
        {ok + Sid(2) + " \xC3(\n", "map:2: the name is not UTF-8"},
        {ok + Sid(2) + " \xC0\xAF\n", "map:2: the name is not UTF-8"},          // overlong
        {ok + Sid(2) + " \xED\xA0\x80\n", "map:2: the name is not UTF-8"},      // surrogate
        {ok + Sid(2) + " \xF4\x90\x80\x80\n", "map:2: the name is not UTF-8"},  // past U+10FFFF
        {ok + Sid(2) + " \xE2\x82", "map:2: the name is not UTF-8"},            // cut short
        {ok + Sid(2) + " " + std::string(257, 'n'), "map:2: the name is longer than 256 bytes"},
        {std::string(SidNames::kMaxBytes + 1, '#'), "map:1: the file is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        try {
            SidNames::Parse(c.text, "map");
            // Reached only if Parse() accepted the text; an accepted fault would otherwise pass
            // unnoticed, since the check on the message sits in the handler.
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const SidNamesError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.text;
        }
    }
    // The other side of the length limit: 256 bytes are taken where 257 were refused above.
    EXPECT_EQ(SidNames::Parse(ok + Sid(2) + " " + std::string(256, 'n'), "map").Size(), 2u);
}

TEST(ProxyAllowRules, RefusesEntriesThatCanMatchNothing) {
    // An entry that starts like a SID is held to be one, so "S-1-5-21-x" is refused rather than
    // taken for a user's name. For a user with an '@', both sides must have text; a realm may not
    // contain an '@' at all.
    const struct {
        const char* list;
        const char* entry;
    } cases[] = {
        {"user", ""},
        {"user", "@AD.TEST"},
        {"user", "alice@"},
        {"user", "S-1-5-21-x"},
        {"user", "alice\n@AD"},
        {"realm", ""},
        {"realm", "a@b"},
        {"realm", "AD\x7FTEST"},
        {"group", ""},
        {"group", "S-1-5-"},
        {"group", "s-1-99999999999999999-1"},
    };
    for (const auto& c : cases) {
        AllowRules rules;
        const std::string list = c.list;
        EXPECT_THROW(list == "user"    ? rules.AddUser(c.entry)
                     : list == "realm" ? rules.AddRealm(c.entry)
                                       : rules.AddGroup(c.entry, ""),
                     std::invalid_argument)
            << c.list << " " << c.entry;
        // A refused entry must leave nothing behind in the rules, not even a part of it.
        EXPECT_TRUE(rules.Empty());
    }
}

// An empty domain or userSid means that the logon supplied none. Fields of Identity not set here
// keep their defaults.
Identity Signed(const char* scheme, const char* user, const char* domain, Mechanism mechanism,
                const std::string& userSid, std::vector<std::string> groups) {
    Identity identity;
    identity.scheme = scheme;
    identity.user = user;
    identity.domain = domain;
    identity.mechanism = mechanism;
    identity.userSid = userSid;
    identity.groups = std::move(groups);
    return identity;
}

TEST(ProxyAllowRules, AnyEntryOfAnyListLetsThrough) {
    // alice by each mechanism: the SIDs are her account's; Basic's local logon knows none.
    const std::vector<std::string> hers = {Sid(513), Sid(1105), Sid(1104)};
    // Kerberos and NTLM name the same account under different domains, AD.TEST and ADTEST, but
    // with one SID and the same groups. A name entry therefore fits one of them, and a SID entry
    // both.
    const Identity kerberos =
        Signed("Negotiate", "alice", "AD.TEST", Mechanism::Kerberos, Sid(1103), hers);
    const Identity ntlm = Signed("Negotiate", "alice", "ADTEST", Mechanism::Ntlm, Sid(1103), hers);
    const Identity basic = Signed("Basic", "alice", "", Mechanism::None, "", {});
    // Bob shares with alice's Kerberos identity the realm and the group Sid(513), but neither her
    // user SID nor her other groups, so he tells broad rules from narrow ones.
    const Identity bob =
        Signed("Negotiate", "bob", "AD.TEST", Mechanism::Kerberos, Sid(1110), {Sid(513)});

    struct Rules {
        std::vector<const char*> users, realms;
        std::vector<std::string> groups;
    };
    // The four flags are the expected answers for the identities above. In "lists are any-of",
    // alice passes over Kerberos and NTLM through the group Sid(1105), bob through his user entry,
    // and Basic fails because it has neither that name nor any groups.
    const struct {
        const char* what;
        Rules rules;
        bool kerberos, ntlm, basic, bob;
    } cases[] = {
        {"no list: whoever signed in", {}, true, true, true, true},
        {"*", {{"*"}, {}, {}}, true, true, true, true},
        {"Kerberos's spelling", {{"alice@AD.TEST"}, {}, {}}, true, false, false, false},
        {"the domain in any case", {{"alice@ad.test"}, {}, {}}, true, false, false, false},
        {"the user as named, exactly", {{"Alice@AD.TEST"}, {}, {}}, false, false, false, false},
        {"NTLM's spelling", {{"alice@ADTEST"}, {}, {}}, false, true, false, false},
        {"no domain: Basic's local account", {{"alice"}, {}, {}}, false, false, true, false},
        {"the user SID: one account by either mechanism",
         {{"s-1-5-21-100-200-300-1103"}, {}, {}},
         true,
         true,
         false,
         false},
        {"a realm", {{}, {"ad.test"}, {}}, true, false, false, true},
        {"a realm and a NetBIOS domain", {{}, {"AD.TEST", "ADTEST"}, {}}, true, true, false, true},
        {"a group", {{}, {}, {Sid(1104)}}, true, true, false, false},
        {"a group everyone is in", {{}, {}, {Sid(513)}}, true, true, false, true},
        {"a group nobody is in", {{}, {}, {"S-1-5-32-544"}}, false, false, false, false},
        {"a user SID is not a group", {{}, {}, {Sid(1103)}}, false, false, false, false},
        {"lists are any-of", {{"bob@AD.TEST"}, {}, {Sid(1105)}}, true, true, false, true},
        {"an enterprise name keeps its '@'",
         {{"alice@corp.example@AD.TEST"}, {}, {}},
         false,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        AllowRules rules;
        for (const char* user : c.rules.users) {
            rules.AddUser(user);
        }
        for (const char* realm : c.rules.realms) {
            rules.AddRealm(realm);
        }
        // The groups in this table are SIDs, which can match at once; a group given by name has to
        // be resolved first, as the end of this test shows.
        for (const std::string& group : c.rules.groups) {
            rules.AddGroup(group, "");
        }
        EXPECT_EQ(Allows(rules, kerberos), c.kerberos) << c.what << ": Kerberos";
        EXPECT_EQ(Allows(rules, ntlm), c.ntlm) << c.what << ": NTLM";
        EXPECT_EQ(Allows(rules, basic), c.basic) << c.what << ": Basic";
        EXPECT_EQ(Allows(rules, bob), c.bob) << c.what << ": bob";
    }
    const Identity enterprise =
        Signed("Negotiate", "alice@corp.example", "AD.TEST", Mechanism::Kerberos, "", {});
    AllowRules byEnterpriseName;
    byEnterpriseName.AddUser("alice@corp.example@AD.TEST");
    EXPECT_TRUE(Allows(byEnterpriseName, enterprise));
    EXPECT_FALSE(Allows(byEnterpriseName, kerberos));

    // A Basic client that typed its realm into the name, which PAM checked as such: the same
    // user@DOMAIN as the upstream is told.
    const Identity typed = Signed("Basic", "alice@AD.TEST", "", Mechanism::None, "", {});
    AllowRules kerberosSpelling;
    kerberosSpelling.AddUser("alice@ad.test");
    EXPECT_TRUE(Allows(kerberosSpelling, typed));
    // The identity's domain field is empty here, so the realm has to come from the text after the
    // '@' in the user name.
    AllowRules realm;
    realm.AddRealm("AD.TEST");
    EXPECT_TRUE(Allows(realm, typed));
    // Plain "alice" stands for an account without a domain. It let the earlier Basic identity in,
    // but a name typed with a realm is a different account.
    AllowRules bare;
    bare.AddUser("alice");
    EXPECT_FALSE(Allows(bare, typed));

    // A group named, not yet looked up in the map, lets nobody through.
    AllowRules unresolved;
    // Rules with no entry admit whoever signed in, so an unresolved group must still count as an
    // entry. Were it dropped, this list would open to everyone instead of to nobody.
    unresolved.AddGroup("engineers", "proxy.toml:3: ");
    EXPECT_FALSE(Allows(unresolved, kerberos));
    EXPECT_EQ(unresolved.groups.front().name, "engineers");
}

TEST(ProxyGroupsHeader, SidsAsTokensWithTheMapsNames) {
    const SidNames names =
        SidNames::Parse(Sid(1105) + " engineers\n" + Sid(1106) + " say \"hi\" \\ 100%\n" +
                            Sid(1107) + " caf\xC3\xA9 \"%\"\n",
                        "map");
    // A plain ASCII name goes into quotes with '"' and '\' escaped by a backslash, and '%' stays
    // as it is. A name with other bytes takes the %"..." form, where those bytes, '"' and '%'
    // become lower-case hex: é is "%c3%a9". A SID that the map lacks, or a null map, gives the
    // bare SID. In the last case "s-1-5-21-1" and "S-1-5-021" are left out, not rewritten, though
    // CanonicalSid() would accept such spellings.
    const struct {
        std::vector<std::string> sids;
        const SidNames* names;
        std::string header;
    } cases[] = {
        {{}, &names, ""},
        {{Sid(513)}, &names, Sid(513)},
        {{Sid(1105), Sid(513)}, &names, Sid(1105) + ";name=\"engineers\", " + Sid(513)},
        {{Sid(1105)}, nullptr, Sid(1105)},
        {{Sid(1106)}, &names, Sid(1106) + ";name=\"say \\\"hi\\\" \\\\ 100%\""},
        {{Sid(1107)}, &names, Sid(1107) + ";name=%\"caf%c3%a9 %22%25%22\""},
        // Nothing but a SID's one spelling is told: never a line break or a separator.
        {{"S-1-5-21-1\r\nX-Remote-User: root", Sid(513), "s-1-5-21-1", "S-1-5-021"},
         &names,
         Sid(513)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GroupsHeaderValue(c.sids, c.names), c.header) << c.header;
    }
}

}  // namespace
}  // namespace negauth::proxy

// The proxy's session cookie on its own: a sealed sign-in opens as it was, and nothing else does
// (every altered character, every cut, another key, another listener or name, a cookie past any
// of its ends); the key file's rotation and its refusals; the cookie header's reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "proxy/CookieHeader.h"
#include "proxy/CookieKeys.h"
#include "proxy/SessionCookie.h"

namespace negauth::proxy {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A key line is an id, a space and 64 hexadecimal digits, which make 32 bytes. This one is 0xAA
// throughout. The old key is sixteen bytes 0x00, then sixteen 0xFF written in capitals, so a test
// can tell its first byte from its last.
const std::string kNew = "2027-02 " + std::string(64, 'a');
const std::string kOld = "2027-01 " + std::string(32, '0') + std::string(32, 'F');
const std::string kNewer = "2027-03 " + std::string(64, '5');

// The second argument names the source. Parse errors begin with it, as in "keys:2: ...".
std::shared_ptr<const CookieKeys> Keys(const std::string& text) {
    return CookieKeys::Parse(text, "keys");
}

// The groups cover three forms a record must bring back unchanged: a SID of the user's own domain,
// one from elsewhere, and an empty text. The expiry is in whole seconds because a test compares it
// with the one read back.
Identity Alice(Clock::time_point now) {
    Identity alice{"Negotiate", "alice", "AD.TEST", Mechanism::Kerberos};
    alice.userSid = "S-1-5-21-1-2-3-1103";
    alice.groups = {"S-1-5-21-1-2-3-513", "S-1-18-1", ""};
    alice.expiry = Clock::time_point(std::chrono::floor<seconds>(now + hours(10)));
    return alice;
}

// The cookie's value from its Set-Cookie header.
std::string ValueOf(const std::string& header) {
    // Takes what lies between the first '=' and the first ';': "negauth-session=abc; Max-Age=600"
    // gives "abc". The attributes after it have '=' signs of their own, so the search must stop at
    // the first.
    const std::size_t equals = header.find('=');
    return header.substr(equals + 1, header.find(';') - equals - 1);
}

// Time is passed to Issue and Open, so the tests move it by adding to `now` and need no waiting.
class SessionCookieTest : public ::testing::Test {
protected:
    const Clock::time_point now = Clock::time_point(seconds(1'800'000'000));
    // The scope is the listener's number and whether the channel is HTTPS. A cookie opens under
    // the same pair it was sealed for.
    const CookieScope https{2, true};
    // The order of the lines matters: the first key, kNew, seals, and kOld only opens.
    const SessionCookie cookie{Keys(kNew + "\n" + kOld + "\n"), "negauth-session", hours(8)};

    std::string Sealed(const Identity& identity) {
        const std::optional<std::string> header = cookie.Issue(identity, now, https);
        // A fatal assertion cannot be used in a function that returns a value. On failure the
        // empty text is returned, which Open calls Malformed, so no caller reads a missing header.
        EXPECT_TRUE(header);
        return header ? ValueOf(*header) : std::string();
    }
};

TEST_F(SessionCookieTest, ASealedSignInOpensAsItWasUntilItsEnd) {
    const Identity alice = Alice(now);
    const std::optional<std::string> header = cookie.Issue(alice, now, https);
    ASSERT_TRUE(header);
    // 28800 is the configured eight hours in seconds. Alice's ticket lasts ten, so the configured
    // lifetime is the shorter of the two and wins.
    EXPECT_THAT(*header, HasSubstr("; Max-Age=28800; Path=/; HttpOnly; SameSite=Lax; Secure"));
    const SessionCookie::Opened opened = cookie.Open(ValueOf(*header), now + hours(1), https);
    ASSERT_EQ(opened.use, CookieUse::Accepted);
    // This refers into `opened`, which must outlive it.
    const Identity& back = opened.record->identity;
    EXPECT_EQ(back.scheme, "Negotiate");
    EXPECT_EQ(back.user, "alice");
    EXPECT_EQ(back.domain, "AD.TEST");
    EXPECT_EQ(back.mechanism, Mechanism::Kerberos);
    EXPECT_EQ(back.userSid, alice.userSid);
    EXPECT_EQ(back.groups, alice.groups);
    EXPECT_EQ(back.expiry, alice.expiry);
    EXPECT_EQ(opened.record->issued, now);
    EXPECT_EQ(opened.record->expires, now + hours(8));
    // The end itself is outside the lifetime: one second before it the cookie is accepted, at it
    // the cookie is Expired.
    EXPECT_EQ(cookie.Open(ValueOf(*header), now + hours(8) - seconds(1), https).use,
              CookieUse::Accepted);
    EXPECT_EQ(cookie.Open(ValueOf(*header), now + hours(8), https).use, CookieUse::Expired);

    // Two cookies of one sign-in differ (a fresh nonce each), and both open.
    const std::string again = Sealed(alice);
    EXPECT_NE(again, ValueOf(*header));
    EXPECT_EQ(cookie.Open(again, now, https).use, CookieUse::Accepted);
}

TEST_F(SessionCookieTest, ALifetimeEndsWithTheTicket) {
    Identity alice = Alice(now);
    // 600.7 seconds are left, and the lifetime is cut to 600, not rounded to 601, so that the
    // cookie cannot outlast the ticket.
    alice.expiry = now + minutes(10) + std::chrono::milliseconds(700);
    const std::optional<std::string> header = cookie.Issue(alice, now, {0, false});
    ASSERT_TRUE(header);
    EXPECT_THAT(*header, HasSubstr("; Max-Age=600;"));
    EXPECT_THAT(*header, HasSubstr("; Secure")) << "plain HTTP from this machine too";
    EXPECT_EQ(cookie.Open(ValueOf(*header), now + minutes(10), {0, false}).use, CookieUse::Expired);

    // A ticket that ends within the second gets no cookie; NTLM's and Basic's, which tell no
    // end, the configured lifetime.
    alice.expiry = now + std::chrono::milliseconds(999);
    EXPECT_FALSE(cookie.Issue(alice, now, https));
    alice.expiry.reset();
    EXPECT_THAT(cookie.Issue(alice, now, https).value_or(""), HasSubstr("Max-Age=28800;"));

    // A domain user's many groups fit, each kept as its RID; a sign-in whose cookie a browser
    // would not keep gets none.
    alice.userSid = "S-1-5-21-1004336348-1177238915-682003330-1103";
    // These groups share everything but the last number with the user's SID. Whole, 300 texts of
    // 45 characters would be 13,500 bytes, far more than a cookie can hold, so the cookie fits
    // only because each is shortened to its RID.
    alice.groups.assign(300, "S-1-5-21-1004336348-1177238915-682003330-1104");
    const std::optional<std::string> many = cookie.Issue(alice, now, https);
    ASSERT_TRUE(many);
    EXPECT_EQ(cookie.Open(ValueOf(*many), now, https).record->identity.groups, alice.groups);
    // The domain differs in one digit, ...331 against ...330, so no group can be shortened. Even
    // 200 of them take 9,000 bytes before the encoding adds a third.
    alice.groups.assign(200, "S-1-5-21-1004336348-1177238915-682003331-1104");
    EXPECT_FALSE(cookie.Issue(alice, now, https)) << "another domain's: whole";
}

TEST_F(SessionCookieTest, EveryAlteredCharacterAndEveryCutIsRefused) {
    const std::string value = Sealed(Alice(now));
    // The 64 characters of base64url, and five that are not among them: '=', '.', '+', '/' and the
    // space. That makes 68 other characters to try at each position.
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=.+/ ";
    std::size_t tried = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        for (const char c : alphabet) {
            if (c == value[i]) {
                continue;
            }
            std::string altered = value;
            altered[i] = c;
            ++tried;
            // The kind of refusal depends on the place and the character, so the test asks only
            // that the cookie is not accepted. Where the last character has spare bits, changing
            // them alters no decoded byte, so the decoding itself must refuse that spelling.
            ASSERT_NE(cookie.Open(altered, now, https).use, CookieUse::Accepted)
                << "character " << i << " as " << c;
        }
    }
    // Guards against a loop that tried nothing: were the sealed value empty, both sides would be 0
    // and this would fail.
    EXPECT_GT(tried, value.size() * 60);
    for (std::size_t length = 0; length < value.size(); ++length) {
        ASSERT_NE(cookie.Open(value.substr(0, length), now, https).use, CookieUse::Accepted)
            << length;
    }
    EXPECT_NE(cookie.Open(value + "A", now, https).use, CookieUse::Accepted);
    EXPECT_NE(cookie.Open(value + value, now, https).use, CookieUse::Accepted);
}

TEST_F(SessionCookieTest, ACookieServesOnlyWhereAndWhileItWasMeantTo) {
    const std::string value = Sealed(Alice(now));
    // `shorter` and `renamed` hold the key that sealed the value, so the lifetime or the name is
    // all that sets them apart from `cookie`. `foreign` has the same name and lifetime but another
    // key.
    const SessionCookie shorter{Keys(kNew), "negauth-session", hours(1)};
    const SessionCookie renamed{Keys(kNew), "other-session", hours(8)};
    const SessionCookie foreign{Keys(kNewer), "negauth-session", hours(8)};
    Identity ticketEnded = Alice(now);
    ticketEnded.expiry = now + hours(1);
    // Seal takes a record with the ends it is given, where Issue works them out. That is how a
    // record is made that is issued six minutes ahead, or lasts 24 hours under a lifetime of
    // eight.
    SessionRecord early{Alice(now), now + minutes(6), now + hours(2)};
    SessionRecord sealedLong{Alice(now), now, now + hours(24)};
    struct Case {
        const char* what;
        // A reference, so the openers must outlive the table. They are declared before it in the
        // same test.
        const SessionCookie& opener;
        std::string value;
        Clock::time_point at;
        CookieScope scope;
        CookieUse use;
    };
    // A wrong scope or name reads as Altered because the key is found but the seal does not match.
    // UnknownKey means that the cookie's key id is not in the file. The configured lifetime is
    // applied again on opening: `shorter` refuses after one hour a cookie that was sealed for
    // eight.
    const Case cases[] = {
        {"as sealed", cookie, value, now, https, CookieUse::Accepted},
        {"on another listener", cookie, value, now, {3, true}, CookieUse::Altered},
        {"on the same listener's plain HTTP", cookie, value, now, {2, false}, CookieUse::Altered},
        {"under another cookie name", renamed, value, now, https, CookieUse::Altered},
        {"with a key the file does not hold", foreign, value, now, https, CookieUse::UnknownKey},
        {"past the lifetime configured now", shorter, value, now + hours(1), https,
         CookieUse::Expired},
        {"within it", shorter, value, now + minutes(59), https, CookieUse::Accepted},
        {"past its ticket", cookie, Sealed(ticketEnded), now + hours(1), https, CookieUse::Expired},
        {"issued ahead of the clock", cookie, cookie.Seal(early, https).value(), now, https,
         CookieUse::Expired},
        {"sealed longer than the lifetime", cookie, cookie.Seal(sealedLong, https).value(),
         now + hours(8), https, CookieUse::Expired},
        {"not base64url", cookie, "a=b", now, https, CookieUse::Malformed},
        {"empty", cookie, "", now, https, CookieUse::Malformed},
        {"padded", cookie, value + "==", now, https, CookieUse::Malformed},
        {"too long", cookie, std::string(4001, 'A'), now, https, CookieUse::Malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.opener.Open(c.value, c.at, c.scope).use, c.use) << c.what;
    }
}

TEST_F(SessionCookieTest, ARotatedKeyStillOpensItsCookiesUntilItIsRemoved) {
    const std::string sealedByNew = Sealed(Alice(now));
    // Stands for the proxy before the rotation, when kOld was the first key and so the one that
    // sealed.
    const SessionCookie beforeRotation{Keys(kOld), "negauth-session", hours(8)};
    const std::string sealedByOld = ValueOf(*beforeRotation.Issue(Alice(now), now, https));

    // The newest key is put first and the former ones stay below it, so cookies sealed by either
    // of them still open.
    const SessionCookie rotated{Keys(kNewer + "\n" + kNew + "\n" + kOld), "negauth-session",
                                hours(8)};
    EXPECT_EQ(rotated.Open(sealedByNew, now, https).use, CookieUse::Accepted);
    EXPECT_EQ(rotated.Open(sealedByOld, now, https).use, CookieUse::Accepted);
    const std::string sealedByNewer = ValueOf(*rotated.Issue(Alice(now), now, https));
    EXPECT_EQ(rotated.Open(sealedByNewer, now, https).use, CookieUse::Accepted);
    EXPECT_EQ(cookie.Open(sealedByNewer, now, https).use, CookieUse::UnknownKey)
        << "the first key seals";

    // Dropping a line ends the cookies sealed with that key at once, even within their lifetime.
    // Those of the remaining keys are untouched.
    const SessionCookie removed{Keys(kNewer + "\n" + kNew), "negauth-session", hours(8)};
    EXPECT_EQ(removed.Open(sealedByOld, now, https).use, CookieUse::UnknownKey);
    EXPECT_EQ(removed.Open(sealedByNew, now, https).use, CookieUse::Accepted);

    // The same id with other bytes (a key replaced under its old name) opens nothing.
    const SessionCookie replaced{Keys("2027-02 " + std::string(64, 'b')), "negauth-session",
                                 hours(8)};
    // Altered and not UnknownKey: the id is found, but its bytes do not open the seal.
    EXPECT_EQ(replaced.Open(sealedByNew, now, https).use, CookieUse::Altered);
}

TEST(SessionRecordTest, OnlyWholeRecordsAreRead) {
    const Clock::time_point now = Clock::time_point(seconds(1'800'000'000));
    const SessionRecord record{Alice(now), now, now + hours(1)};
    const std::vector<std::uint8_t> bytes = EncodeRecord(record).value();
    // The unchanged record must be readable first, or the refusals below would prove nothing.
    ASSERT_TRUE(DecodeRecord(bytes));
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_FALSE(DecodeRecord(std::span(bytes).first(length))) << length;
    }
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(DecodeRecord(longer));
    std::vector<std::uint8_t> otherFormat = bytes;
    // Byte 0 is the format, and a record of a format other than the known one is refused, however
    // well the rest would read.
    otherFormat[0] = 2;
    EXPECT_FALSE(DecodeRecord(otherFormat));
    // Mechanism (byte 26) past the known ones; a ticket-end flag (byte 17) other than 0 or 1.
    for (const auto& [offset, value] : {std::pair{26, 4}, std::pair{17, 2}}) {
        std::vector<std::uint8_t> changed = bytes;
        changed[offset] = static_cast<std::uint8_t>(value);
        EXPECT_FALSE(DecodeRecord(changed)) << offset;
    }
    // A group count far beyond what is left is refused before anything is reserved for it.
    SessionRecord none{Identity{"Basic", "bob", "", Mechanism::None}, now, now + hours(1)};
    std::vector<std::uint8_t> counted = EncodeRecord(none).value();
    ASSERT_TRUE(DecodeRecord(counted));
    std::vector<std::uint8_t> endWithoutFlag = counted;
    // Bytes 18 to 25, between the flag and the mechanism, hold the ticket's end. Bob's record has
    // none and its flag is 0, so they must all be zero. Otherwise two different records would mean
    // the same.
    endWithoutFlag[25] = 1;
    EXPECT_FALSE(DecodeRecord(endWithoutFlag)) << "a record has one spelling";
    // Groups in another spelling than the writer's: one of the user's domain kept whole, one
    // kept relative to a user without a SID.
    SessionRecord grouped{Alice(now), now, now + hours(1)};
    grouped.identity.groups = {"S-1-5-21-1-2-3-513"};
    const std::vector<std::uint8_t> relativeForm = EncodeRecord(grouped).value();
    // Counted from the end: the three characters "513", two bytes for their length, then the byte
    // that tells the form, 1 for relative and 0 for whole.
    EXPECT_EQ(relativeForm[relativeForm.size() - 3 - 2 - 1], 1) << "kept as its RID";
    grouped.identity.groups = {"S-1-5-21-1-2-4-513"};
    std::vector<std::uint8_t> whole = EncodeRecord(grouped).value();
    ASSERT_TRUE(DecodeRecord(whole));
    // The whole SID is 18 characters long and ends the record. Its character 13 is the '4' of the
    // domain, so one byte turns the group into one the writer would have shortened.
    whole[whole.size() - 18 + 13] = '3';  // now S-1-5-21-1-2-3-513, the user's domain
    EXPECT_FALSE(DecodeRecord(whole)) << "a group of the user's domain, kept whole";
    grouped.identity.userSid.clear();
    grouped.identity.groups = {"S-1-5-21-1-2-3-513"};
    std::vector<std::uint8_t> relative = EncodeRecord(grouped).value();
    // With no user SID there is no domain to be relative to, so the writer keeps the group whole.
    // The form byte is checked to be 0 before it is changed, which proves that the offset is
    // right.
    ASSERT_EQ(relative[relative.size() - 18 - 2 - 1], 0);
    relative[relative.size() - 18 - 2 - 1] = 1;
    EXPECT_FALSE(DecodeRecord(relative)) << "relative to no SID";
    // Bob has no groups, so the record ends with their two-byte count. It now says 65535, with no
    // byte after it.
    counted[counted.size() - 2] = 0xFF;
    counted[counted.size() - 1] = 0xFF;
    EXPECT_FALSE(DecodeRecord(counted));
}

TEST(CookieKeysTest, TheFileIsReadLineByLineAndRefusedWhole) {
    // Comments, blank lines, spaces around a line and a carriage return before its end are all
    // passed over. The first key line, not the first line, gives the sealing key.
    const auto keys = Keys("# rotated monthly\n\n  " + kNew + "  \r\n" + kOld + "\n");
    EXPECT_EQ(keys->SealingId(), "2027-02");
    EXPECT_EQ(keys->SealingKey()[0], 0xAA);
    ASSERT_TRUE(keys->Find("2027-01"));
    EXPECT_EQ((*keys->Find("2027-01"))[0], 0x00);
    EXPECT_EQ((*keys->Find("2027-01"))[31], 0xFF);
    EXPECT_FALSE(keys->Find("2027-03"));
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "keys: no key"},
        {"# only a comment\n", "keys: no key"},
        {kNew + "\n" + kNew, "keys:2: a second key with this id"},
        {"2027-02", "keys:1: a key line is ID HEX"},
        {"2027-02 " + std::string(63, 'a'), "keys:1: a key is 64 hexadecimal digits"},
        {"2027-02 " + std::string(65, 'a'), "keys:1: a key is 64 hexadecimal digits"},
        {"2027-02 " + std::string(63, 'a') + "g", "keys:1: a key is 64 hexadecimal digits"},
        {"\n\nkey/1 " + std::string(64, 'a'), "keys:3: a key's id is"},
        {std::string(33, 'k') + " " + std::string(64, 'a'), "keys:1: a key's id is"},
    };
    for (const Case& c : cases) {
        try {
            Keys(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CookieKeys::Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.text;
            // The texts with a wrong number of digits, or a wrong last one, still contain 63 right
            // ones. An error that quoted the line would put nearly a whole key into a log.
            EXPECT_THAT(error.what(), Not(HasSubstr(std::string(63, 'a')))) << "no key told";
        }
    }
}

TEST(CookieKeysTest, TheFileIsTheProxysAlone) {
    // The process id keeps test runs on the same machine out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("negauth-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "keys").string();
    { std::ofstream(path) << kNew << "\n"; }
    struct Case {
        mode_t mode;
        const char* error;  // none: read
    };
    const Case cases[] = {
        {0600, nullptr},
        {0400, nullptr},
        {0640, "may be read or written by others than its owner"},
        {0604, "may be read or written by others than its owner"},
        {0620, "may be read or written by others than its owner"},
    };
    for (const Case& c : cases) {
        // Set with chmod because the mode of a newly created file depends on the umask.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        try {
            EXPECT_EQ(CookieKeys::Load(path)->SealingId(), "2027-02");
            EXPECT_EQ(c.error, nullptr) << std::oct << c.mode;
        } catch (const CookieKeys::Error& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_THAT(error.what(), HasSubstr(c.error));
            EXPECT_THAT(error.what(), HasSubstr(path));
        }
    }
    // The last case left the mode at 0620, which is refused by itself. With 0600 restored, the
    // link is the only reason left to refuse the load below.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::string link = (folder / "link").string();
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_THROW(CookieKeys::Load(link), CookieKeys::Error) << "a link is not followed";
    EXPECT_THROW(CookieKeys::Load(folder.string()), CookieKeys::Error) << "a folder";
    EXPECT_THROW(CookieKeys::Load((folder / "absent").string()), CookieKeys::Error);
    std::filesystem::remove_all(folder);
}

TEST(CookieHeaderTest, OurPairsAreFoundAndRemovedTheOthersKept) {
    struct Case {
        std::string_view header;
        std::vector<std::string_view> values;
        // What remains of the header once the cookie is taken out, or nullopt when no pair is
        // left, so that no empty Cookie header is passed on.
        std::optional<std::string> without;
    };
    // Names are compared with their case and as a whole, so "S" and "ss" are kept. A bare "s"
    // counts as the cookie with an empty value. Quotes around a value are dropped, and the first
    // '=' splits the pair, so "s = x=y" gives "x=y". The remaining pairs are joined anew with ";
    // ", which removes stray separators.
    const Case cases[] = {
        {"s=abc", {"abc"}, std::nullopt},
        {"a=1; s=abc; b=2", {"abc"}, "a=1; b=2"},
        {"a=1;s=abc;;  b=2 ", {"abc"}, "a=1; b=2"},
        {"s=\"abc\"; s=def", {"abc", "def"}, std::nullopt},
        {"S=abc; ss=1; s", {""}, "S=abc; ss=1"},
        {"a = 1 ; s = x=y", {"x=y"}, "a = 1"},
        {"", {}, std::nullopt},
        {";;", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CookieValues(c.header, "s"), c.values) << c.header;
        EXPECT_EQ(WithoutCookie(c.header, "s"), c.without) << c.header;
    }
    // The third argument caps how many values are returned, so a header that repeats the name
    // cannot cause more attempts than that.
    EXPECT_EQ(CookieValues("s=1; s=2; s=3", "s", 2).size(), 2u);
    EXPECT_TRUE(IsCookieName("__Host-negauth"));
    EXPECT_FALSE(IsCookieName(""));
    EXPECT_FALSE(IsCookieName("a b"));
    EXPECT_FALSE(IsCookieName("a=b"));
    EXPECT_FALSE(IsCookieName("a;b"));
}

}  // namespace
}  // namespace negauth::proxy

// The library's one UTF-8 <-> UTF-16 codec: every kind of ill-formed input is refused with the
// offset where it starts, and well-formed text round-trips, a character outside the BMP included.
#include <gtest/gtest.h>

#include <negauth/Errors.h>
#include <negauth/Utf8.h>
#include "common/Utf8Codec.h"

namespace negauth {
namespace {

TEST(Utf8Test, WellFormedTextRoundTrips) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"alice", u"alice"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},  // G clef: a surrogate pair in UTF-16
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        // Past a run of ASCII longer than a word, and ASCII again after the run ends.
        {std::string(19, 'x') + "\xC3\xA9" + std::string(9, 'y'),
         std::u16string(19, u'x') + u"\u00E9" + std::u16string(9, u'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf8Test, IllFormedUtf8IsRefusedWithWhereAndWhy) {
    struct Case {
        std::string text;
        std::size_t offset;
        std::string fault;
    };
    const Case cases[] = {
        {"ab\x80", 2, "a continuation byte without a lead byte"},
        {"\xC0\xAF", 0, "an overlong form"},
        {"\xC1\xBF", 0, "an overlong form"},
        {"\xE0\x80\xAF", 0, "an overlong form"},
        {"\xF0\x8F\xBF\xBF", 0, "an overlong form"},
        {"x\xED\xA0\x80", 1, "a surrogate encoded in UTF-8"},  // U+D800
        {"\xED\xBF\xBF", 0, "a surrogate encoded in UTF-8"},   // U+DFFF
        {"\xF4\x90\x80\x80", 0, "a value beyond U+10FFFF"},
        {"\xF5\x80\x80\x80", 0, "a value beyond U+10FFFF"},
        {"\xFF", 0, "a byte that UTF-8 never uses"},
        {"\xE2\x82", 0, "a truncated sequence"},
        {"\xE2\x82z", 0, "a truncated sequence"},
        {"ok\xF0\x9D\x84", 2, "a truncated sequence"},
        {"\xC3(", 0, "a truncated sequence"},
        {std::string(8, 'a') + "\x80", 8, "a continuation byte without a lead byte"},
        {std::string(17, 'a') + "\xE2\x82", 17, "a truncated sequence"},
    };
    for (const Case& c : cases) {
        std::u16string out = u"left over";
        const UtfFault fault = ConvertUtf8ToUtf16(c.text, out);
        ASSERT_TRUE(fault) << c.fault;
        EXPECT_EQ(fault.fault, c.fault);
        EXPECT_EQ(fault.offset, c.offset) << c.fault;
        EXPECT_TRUE(out.empty());
        try {
            Utf8ToUtf16(c.text);
            ADD_FAILURE() << "accepted: " << c.fault;
        } catch (const EncodingError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "not well-formed UTF-8: " + c.fault + " at byte " + std::to_string(c.offset));
        }
    }
}

// Names a peer sent are read leniently: each broken sequence is one U+FFFD, and what follows it
// is read as it stands.
TEST(Utf8Test, IllFormedUtf8IsReplacedLenientlyOneCharacterPerBrokenSequence) {
    struct Case {
        std::string text;
        std::u16string lenient;
    };
    const Case cases[] = {
        {"alice", u"alice"},
        {"a\xF0\x9D\x84\x9E", u"a\U0001D11E"},
        {"ab\x80", u"ab\uFFFD"},
        {"\x80\x80", u"\uFFFD\uFFFD"},
        {"\xC0\xAFz", u"\uFFFD\uFFFDz"},  // C0 leads nothing: two stray bytes
        {"\xE2\x82z", u"\uFFFDz"},
        {"x\xED\xA0\x80y", u"x\uFFFDy"},
        {"\xFFok", u"\uFFFDok"},
        {"ok\xF0\x9D\x84", u"ok\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16Lenient(c.text), c.lenient) << c.text;
    }
}

TEST(Utf8Test, LoneSurrogatesAreRefusedStrictlyAndReplacedLeniently) {
    struct Case {
        std::u16string text;
        std::size_t offset;
        std::string lenient;
    };
    const Case cases[] = {
        {u"a\xD800", 1, "a\xEF\xBF\xBD"},
        {u"\xDC00z", 0, "\xEF\xBF\xBDz"},
        {u"\xDC00\xD800", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {std::u16string(11, u'a') + u"\xD800", 11, std::string(11, 'a') + "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out;
        const UtfFault fault = ConvertUtf16ToUtf8(c.text, out);
        ASSERT_TRUE(fault);
        EXPECT_STREQ(fault.fault, "a lone surrogate");
        EXPECT_EQ(fault.offset, c.offset);
        EXPECT_THROW(Utf16ToUtf8(c.text), EncodingError);
        EXPECT_EQ(Utf16ToUtf8Lenient(c.text), c.lenient);
    }
}

TEST(Utf8Test, ResultIsAllocatedAtItsFinalSize) {
    // A password converted is wiped in one place: nothing was left behind by a growing string.
    const std::u16string converted = Utf8ToUtf16(std::string(1000, 'p') + "\xF0\x9D\x84\x9E");
    EXPECT_EQ(converted.size(), 1002u);
    EXPECT_EQ(converted.capacity(), converted.size());
}

TEST(Utf8Test, WipeEmptiesTheText) {
    std::string secret = "s3cret";
    std::u16string wide = u"s3cret";
    Wipe(secret);
    Wipe(wide);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(wide.empty());
}

}  // namespace
}  // namespace negauth

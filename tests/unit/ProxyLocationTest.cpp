// The proxy's request paths and locations: one spelling per resource, and the location a
// spelling lands in. Against a public location beside protected ones, no spelling of a
// protected path may land in the public one or reach its upstream as a protected path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proxy/LocationOptions.h"
#include "proxy/RequestPath.h"

namespace negauth::proxy {
namespace {

TEST(ProxyRequestPath, NormalisesEachSpellingToOne) {
    const struct {
        const char* target;
        const char* forwarded;
    } cases[] = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"/a/b/", "/a/b/"},
        {"//a///b", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},
        {"/a/b/..", "/a/"},
        {"/a/b/.", "/a/b/"},
        {"/../../a", "/a"},
        {"/..", "/"},
        {"/%61%2D%7e", "/a-~"},
        {"/a/%2e%2E/b", "/b"},
        {"/a/.%2e/b", "/b"},
        {"/%2e/a", "/a"},
        {"/a%20b%c3%a9", "/a%20b%C3%A9"},  // kept escaped: they are not unreserved
        {"/a%25%32%65", "/a%252e"},        // an escaped '%' is not decoded twice
        {"/a/..?x=/../b", "/?x=/../b"},    // the query is passed as it came
        {"/a?", "/a?"},
        {"/a..b/.c/..d.", "/a..b/.c/..d."},
    };
    for (const auto& c : cases) {
        const std::optional<RequestPath> path = NormaliseTarget(c.target);
        ASSERT_TRUE(path) << c.target;
        EXPECT_EQ(path->Target(), c.forwarded) << c.target;
    }
}

TEST(ProxyRequestPath, RefusesWhatNoSpellingMakesSafe) {
    for (const char* target :
         {"", "a/b", "*", "http://host/a", "/a%2fb", "/a%2F..%2Fb", "/a%5cb", "/a%5C", "/a%00",
          "/a\\b", "/a%", "/a%2", "/a%zz", "/a%g1", "/a#frag", "/a?b#c"}) {
        EXPECT_FALSE(NormaliseTarget(target)) << target;
    }
}

TEST(ProxyLocation, LongestPrefixBySegment) {
    const std::vector<std::string> prefixes = {"/", "/app", "/app/admin", "/static"};
    const struct {
        const char* path;
        std::optional<std::size_t> location;
    } cases[] = {
        {"/", 0},           {"/x", 0},           {"/app", 1},       {"/app/", 1},
        {"/app/x", 1},      {"/application", 0}, {"/app/admin", 2}, {"/app/admin/x", 2},
        {"/app/adminx", 1}, {"/static/a", 3},    {"/staticky", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LongestPrefix(prefixes, c.path), c.location) << c.path;
    }
    EXPECT_EQ(LongestPrefix({"/app"}, "/other"), std::nullopt);
    EXPECT_EQ(LongestPrefix({}, "/"), std::nullopt);
}

// A public location beside protected paths: each target is normalised, then matched, as the
// handler does; the path forwarded is the one matched.
TEST(ProxyLocation, NoSpellingOfAProtectedPathLandsInThePublicLocation) {
    const std::vector<std::string> prefixes = {"/public", "/secret"};  // 0 public, 1 protected
    const struct {
        const char* target;
        const char* forwarded;  // nullptr: refused with 400
        bool isPublic;
    } cases[] = {
        {"/public/page", "/public/page", true},
        {"/public/../secret", "/secret", false},
        {"/public/%2e%2e/secret", "/secret", false},
        {"/public/%2E%2e/secret/x", "/secret/x", false},
        {"/public/.%2e/secret", "/secret", false},
        {"/public/./../secret", "/secret", false},
        {"/public//..//secret", "/secret", false},
        {"/public/x/../../secret", "/secret", false},
        {"/public/../../../secret", "/secret", false},
        {"/public/..", "/", false},
        {"/public/%2e%2e", "/", false},
        {"/%70ublic/x", "/public/x", true},
        {"/public%2f..%2fsecret", nullptr, false},
        {"/public/..%2fsecret", nullptr, false},
        {"/public/..%5csecret", nullptr, false},
        {"/public\\..\\secret", nullptr, false},
        {"/public/%00/../secret", nullptr, false},
        {"/publicity", "/publicity", false},
        {"/secret/../public/x", "/public/x", true},
    };
    for (const auto& c : cases) {
        const std::optional<RequestPath> path = NormaliseTarget(c.target);
        if (c.forwarded == nullptr) {
            EXPECT_FALSE(path) << c.target;
            continue;
        }
        ASSERT_TRUE(path) << c.target;
        EXPECT_EQ(path->Target(), c.forwarded) << c.target;
        EXPECT_EQ(LongestPrefix(prefixes, path->path) == std::optional<std::size_t>(0), c.isPublic)
            << c.target;
    }
}

}  // namespace
}  // namespace negauth::proxy

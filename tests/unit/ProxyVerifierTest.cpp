// A verifier location's reading of a front server's question: only a front server may ask, in
// any spelling of its address; the path asked about is the one after the verifier's prefix, or
// the one named in exactly one original-URI header, normalised as a request's would be; the
// client is the address the front server added last.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/Verifier.h"

namespace negauth::testing {
namespace {

using proxy::CanonicalAddress;
using proxy::NormaliseTarget;
using proxy::RequestPath;
using proxy::VerifiedPath;
using proxy::Verifier;
using proxy::VerifierOptions;

RequestPath Path(std::string_view target) {
    return NormaliseTarget(target).value();
}

TEST(ProxyVerifierTest, AddressesHaveOneSpellingAndNamesNone) {
    const struct {
        const char* text;
        std::optional<std::string> canonical;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:DB8:0::1", "2001:db8::1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},  // a dual-stack listener's IPv4 client
        {"::FFFF:7f00:1", "127.0.0.1"},
        {"::127.0.0.1", "::127.0.0.1"},  // IPv4-compatible is another address
        {"localhost", std::nullopt},
        {"127.1", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"-", std::nullopt},  // the server's peer when the socket had none
        {"", std::nullopt},
        {"1111:2222:3333:4444:5555:6666:7777:8888:9999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanonicalAddress(c.text), c.canonical) << c.text;
    }
}

TEST(ProxyVerifierTest, AnswersItsFrontServersOnly) {
    VerifierOptions options;
    options.frontServers = {"10.0.0.5", "::1"};
    const Verifier verifier(options, "/verify");
    for (const char* peer : {"10.0.0.5", "::ffff:10.0.0.5", "::1"}) {
        EXPECT_TRUE(verifier.PathOf(peer, Path("/verify/a"), {}).path) << peer;
    }
    for (const char* peer : {"10.0.0.6", "127.0.0.1", "::ffff:10.0.0.6", "-", ""}) {
        const VerifiedPath refused = verifier.PathOf(peer, Path("/verify/a"), {});
        EXPECT_FALSE(refused.path) << peer;
        EXPECT_EQ(refused.status, 403) << peer;
    }
    // The default: loopback alone.
    const Verifier loopback(VerifierOptions{}, "/verify");
    EXPECT_TRUE(loopback.PathOf("127.0.0.1", Path("/verify"), {}).path);
    EXPECT_TRUE(loopback.PathOf("::1", Path("/verify"), {}).path);
    EXPECT_EQ(loopback.PathOf("192.0.2.1", Path("/verify"), {}).status, 403);
}

TEST(ProxyVerifierTest, ThePathBelowThePrefixNamesTheRequest) {
    const Verifier verifier(VerifierOptions{}, "/verify");
    const Verifier root(VerifierOptions{}, "/");
    const struct {
        const Verifier* verifier;
        const char* request;
        const char* asked;
    } cases[] = {
        {&verifier, "/verify", "/"},
        {&verifier, "/verify/", "/"},
        {&verifier, "/verify/app/x", "/app/x"},
        {&verifier, "/verify/app/x?q=1", "/app/x?q=1"},
        {&verifier, "/verify/app/", "/app/"},
        {&verifier, "/verify//app/./y/../x", "/app/x"},
        {&root, "/app/x?q", "/app/x?q"},
    };
    for (const auto& c : cases) {
        const VerifiedPath asked = c.verifier->PathOf("127.0.0.1", Path(c.request), {});
        ASSERT_TRUE(asked.path) << c.request;
        EXPECT_EQ(asked.path->Target(), c.asked) << c.request;
    }
}

TEST(ProxyVerifierTest, ExactlyOneOriginalUriHeaderNamesTheRequest) {
    VerifierOptions options;
    options.originalUriHeader = "X-Original-URI";
    const Verifier verifier(options, "/verify");
    const struct {
        std::vector<std::string_view> named;
        const char* asked;  // nullptr: refused with 400
    } cases[] = {
        {{"/app/x?q=1"}, "/app/x?q=1"},
        {{"/public/../admin"}, "/admin"},
        {{"/public/%2e%2e/admin"}, "/admin"},
        {{"//admin"}, "/admin"},
        {{}, nullptr},
        {{"/public", "/admin"}, nullptr},  // the client's copy beside the front server's
        {{"/public", "/public"}, nullptr},
        {{""}, nullptr},
        {{"public"}, nullptr},
        {{"http://host/admin"}, nullptr},
        {{"*"}, nullptr},
        {{"/public/..%2fadmin"}, nullptr},
        {{"/a#f"}, nullptr},
    };
    for (const auto& c : cases) {
        const std::string label = c.named.empty() ? "(none)" : std::string(c.named.front());
        // The verifier's own path says nothing once a header is configured.
        const VerifiedPath asked = verifier.PathOf("127.0.0.1", Path("/verify/public"), c.named);
        if (c.asked == nullptr) {
            EXPECT_FALSE(asked.path) << label;
            EXPECT_EQ(asked.status, 400) << label;
        } else {
            ASSERT_TRUE(asked.path) << label;
            EXPECT_EQ(asked.path->Target(), c.asked) << label;
        }
    }
}

TEST(ProxyVerifierTest, TheClientIsTheLastAddressTheFrontServerAdded) {
    VerifierOptions options;
    options.clientAddressHeader = "X-Forwarded-For";
    const Verifier verifier(options, "/verify");
    const struct {
        std::vector<std::string_view> named;
        const char* client;
    } cases[] = {
        {{}, "127.0.0.1"},
        {{"192.0.2.1"}, "192.0.2.1"},
        {{"10.0.0.1, 192.0.2.1"}, "192.0.2.1"},  // a client's own claim, then the front's
        {{"10.0.0.1,\t192.0.2.1 "}, "192.0.2.1"},
        {{"10.0.0.1", "192.0.2.1"}, "192.0.2.1"},
        {{"::ffff:192.0.2.1"}, "192.0.2.1"},
        {{"2001:DB8::1"}, "2001:db8::1"},
        {{"192.0.2.1, unknown"}, "127.0.0.1"},  // no address: the front server's own
        {{"192.0.2.1,"}, "127.0.0.1"},
        {{""}, "127.0.0.1"},
        {{"[2001:db8::1]"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const std::string label = c.named.empty() ? "(none)" : std::string(c.named.back());
        EXPECT_EQ(verifier.ClientAddress("127.0.0.1", c.named), c.client) << label;
    }
    // Without the header configured, whatever the request says: the front server's address.
    const Verifier unnamed(VerifierOptions{}, "/verify");
    const std::vector<std::string_view> claim = {"192.0.2.1"};
    EXPECT_EQ(unnamed.ClientAddress("127.0.0.1", claim), "127.0.0.1");
}

}  // namespace
}  // namespace negauth::testing

// negauth-proxy's delegation to the upstream through S4U2Proxy, against the Active Directory
// domain: curl signs in to a front proxy as alice with Kerberos, forwarding nothing, and the
// front, whose acceptor keeps her ticket (--constrained-delegation), signs in to a back proxy
// that demands Negotiate as alice. bob's ticket is not forwardable: the KDC refuses to let the
// front act for him, which is a 502 naming the refusal, not a sign-in as the front.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/Loopback.h"
#include "harness/Process.h"
#include "harness/SambaDomain.h"
#include "harness/TemporaryDirectory.h"
#include "tests/integration/support/DomainEnvironment.h"

namespace negauth::integration {
namespace {

using harness::BackgroundProcess;
using harness::SambaDomain;

const bool kDomain = DomainEnvironment::Register();

// A proxy on a free loopback port, ready once it has said where it listens.
struct Proxy {
    Proxy(SambaDomain& domain, const std::string& name, std::vector<std::string> flags)
        : port(harness::FreeLoopbackPort()), log(domain.Path(name + ".log")) {
        std::vector<std::string> argv = {NEGAUTH_PROXY_BINARY, "--port", std::to_string(port),
                                         "--access-log", domain.Path(name + "-access.log")};
        argv.insert(argv.end(), flags.begin(), flags.end());
        process = std::make_unique<BackgroundProcess>(argv, log);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline &&
               Log().find("listening on") == std::string::npos && process->Running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(Log().find("listening on"), std::string::npos) << Log();
    }
    std::string Log() const {
        try {
            return harness::ReadFile(log);
        } catch (...) {
            return {};
        }
    }

    int port;
    std::string log;
    std::unique_ptr<BackgroundProcess> process;
};

// curl --negotiate with the tickets of `cache`: the status line's code, then the body.
std::string Fetch(const std::string& cache, int port) {
    const harness::ProcessResult curl = harness::RunProcess(
        {"/usr/bin/env", "KRB5CCNAME=FILE:" + cache, harness::FindProgram("curl"), "-s",
         "--negotiate", "-u", ":", "-w", "\n%{http_code}",
         "http://localhost:" + std::to_string(port) + "/page"});
    return curl.output;
}

TEST(DomainProxyDelegationTest, TheBackHostSeesTheUserThroughConstrainedDelegation) {
    SambaDomain& domain = DomainEnvironment::Domain();
    const std::string realm = SambaDomain::kRealm;
    Proxy back(domain, "back",
               {"--keytab", domain.Path("domain/backend.keytab"), "--service",
                std::string(SambaDomain::kBackService) + "@" + realm, "--mechanisms", "kerberos"});
    Proxy front(domain, "front",
                {"--keytab", domain.Path("domain/http.keytab"), "--service",
                 std::string(SambaDomain::kFrontService) + "@" + realm, "--mechanisms", "kerberos",
                 "--constrained-delegation", "on", "--upstream",
                 "127.0.0.1:" + std::to_string(back.port), "--upstream-negotiate", "on",
                 "--upstream-spn", "HTTP@backend", "--upstream-delegation", "required"});

    EXPECT_EQ(Fetch(domain.Path("alice.ccache"), front.port),
              "authenticated user=alice domain=AD.TEST scheme=Negotiate\n\n200")
        << front.Log() << back.Log();

    const std::string bobCache = domain.Path("bob-proxy.ccache");
    domain.Kinit(SambaDomain::kBob, SambaDomain::kBobPassword, bobCache, false);
    const std::string refused = Fetch(bobCache, front.port);
    EXPECT_NE(refused.find("DelegationRefused"), std::string::npos) << refused;
    EXPECT_TRUE(refused.ends_with("\n502")) << refused;
    EXPECT_EQ(harness::ReadFile(domain.Path("back-access.log")).find(" bob "), std::string::npos)
        << "nobody reached the back host as bob, nor as the front";
}

}  // namespace
}  // namespace negauth::integration

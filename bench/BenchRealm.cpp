#include "bench/BenchRealm.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <negauth/NegotiateAuthenticator.h>
#include "auth/classes/AcceptorCredential.h"
#include "platform/Platform.h"

namespace negauth::bench {

harness::TestRealm& BenchRealm() {
    static const auto realm = [] {
        auto started = std::make_unique<harness::TestRealm>();
        if (NegotiateAuthenticator::InitializeAuthenticator() != 0) {
            throw std::runtime_error("the acceptor credential could not be acquired");
        }
        return started;
    }();
    return *realm;
}

void FreshReplayCache(const benchmark::State&) {
    static int number = 0;
    try {
        const std::string folder = BenchRealm().Path("replay-caches/" + std::to_string(++number));
        std::filesystem::create_directories(folder);
        setenv("KRB5RCACHEDIR", folder.c_str(), 1);
    } catch (const std::exception&) {
        // The benchmark itself meets the same failure and reports it.
    }
}

WithoutProcessCredential::WithoutProcessCredential() {
    if (!IsHandleEmpty(g_credHandle)) {
        platform::FreeCredentialsHandle(&g_credHandle);
        g_credHandle = {0, 0};
    }
}

WithoutProcessCredential::~WithoutProcessCredential() {
    NegotiateAuthenticator::InitializeAuthenticator();
}

}  // namespace negauth::bench

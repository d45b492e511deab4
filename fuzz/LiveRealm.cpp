#include "fuzz/LiveRealm.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <negauth/NegotiateAuthenticator.h>
#include "auth/classes/LocalMemory.h"
#include "harness/TestRealm.h"
#include "platform/posix/LiveObjects.h"

namespace negauth::fuzz {

void StartLiveRealm() {
    // Kept for the life of the process; the realm is stopped and removed at exit.
    static std::unique_ptr<harness::TestRealm> realm;
    try {
        realm = std::make_unique<harness::TestRealm>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the realm did not start: %s\n", error.what());
        std::abort();
    }
    if (NegotiateAuthenticator::InitializeAuthenticator() != 0) {
        std::fprintf(stderr, "no acceptor credential\n");
        std::abort();
    }
}

void WriteSeeds(int argc, char** argv, const std::vector<Bytes>& seeds) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' || !std::filesystem::is_directory(argv[i])) {
            continue;
        }
        for (std::size_t n = 0; n < seeds.size(); ++n) {
            std::ofstream file(std::filesystem::path(argv[i]) / ("seed-" + std::to_string(n)),
                               std::ios::binary);
            file.write(reinterpret_cast<const char*>(seeds[n].data()),
                       static_cast<std::streamsize>(seeds[n].size()));
        }
        return;
    }
}

void AbortUnlessNothingHeld() {
    const auto live = platform::posix::CountLiveObjects();
    if (g_allocationCounter != 0 || live.credentials != 1 || live.contexts != 0 ||
        live.tokens != 0 || live.contextBuffers != 0) {
        std::fprintf(stderr,
                     "held after disposal: %d blocks, %zu credentials, %zu contexts, %zu tokens, "
                     "%zu output blocks\n",
                     static_cast<int>(g_allocationCounter), live.credentials, live.contexts,
                     live.tokens, live.contextBuffers);
        std::abort();
    }
}

}  // namespace negauth::fuzz

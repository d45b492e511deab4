#include "bench/BenchRealm.h"

#include <memory>
#include <stdexcept>

#include "auth/NegotiateAuthenticator.h"

namespace negauth::bench {

integration::TestRealm& BenchRealm() {
    static const auto realm = [] {
        auto started = std::make_unique<integration::TestRealm>();
        if (NegotiateAuthenticator::InitializeAuthenticator() != 0) {
            throw std::runtime_error("the acceptor credential could not be acquired");
        }
        return started;
    }();
    return *realm;
}

}  // namespace negauth::bench

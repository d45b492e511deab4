#include "tests/integration/support/DomainEnvironment.h"

#include <chrono>

namespace negauth::integration {
namespace {

std::unique_ptr<harness::SambaDomain> g_domain;
long long g_startMilliseconds = 0;

}  // namespace

void DomainEnvironment::SetUp() {
    const auto started = std::chrono::steady_clock::now();
    g_domain = std::make_unique<harness::SambaDomain>();
    g_startMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
}

void DomainEnvironment::TearDown() {
    g_domain.reset();
}

bool DomainEnvironment::Register() {
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new DomainEnvironment);
        return true;
    }();
    return registered;
}

harness::SambaDomain& DomainEnvironment::Domain() {
    return *g_domain;
}

long long DomainEnvironment::StartMilliseconds() {
    return g_startMilliseconds;
}

}  // namespace negauth::integration

#include "tests/integration/support/PamEnvironment.h"

#include <memory>

#include "tests/integration/support/LiveObjectsCheck.h"

namespace negauth::integration {
namespace {

std::unique_ptr<harness::PamService> g_service;

}  // namespace

bool PamEnvironment::Register() {
    static const bool registered =
        ::testing::AddGlobalTestEnvironment(new PamEnvironment) != nullptr;
    return registered;
}

void PamEnvironment::SetUp() {
    g_service = std::make_unique<harness::PamService>();
}

void PamEnvironment::TearDown() {
    ExpectNothingHeldButTheProcessCredential();
    g_service.reset();
}

harness::PamService& PamEnvironment::Service() {
    return *g_service;
}

}  // namespace negauth::integration

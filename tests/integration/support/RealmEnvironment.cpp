#include "tests/integration/support/RealmEnvironment.h"

#include "tests/integration/support/LiveObjectsCheck.h"

namespace negauth::integration {
namespace {

std::unique_ptr<harness::TestRealm> g_realm;

}  // namespace

bool RealmEnvironment::Register() {
    static const bool registered =
        ::testing::AddGlobalTestEnvironment(new RealmEnvironment) != nullptr;
    return registered;
}

void RealmEnvironment::SetUp() {
    g_realm = std::make_unique<harness::TestRealm>();
}

void RealmEnvironment::TearDown() {
    ExpectNothingHeldButTheProcessCredential();
    g_realm.reset();
}

harness::TestRealm& RealmEnvironment::Realm() {
    return *g_realm;
}

}  // namespace negauth::integration

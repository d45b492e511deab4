// One realm for a whole test program: started before its first test, stopped after its last.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/integration/support/TestRealm.h"

namespace negauth::integration {

class RealmEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // The running realm; valid while the tests run.
    static TestRealm& Realm();
};

}  // namespace negauth::integration

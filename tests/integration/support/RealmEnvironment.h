// One realm for a whole test program: started before its first test, stopped after its last.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "harness/TestRealm.h"

namespace negauth::integration {

class RealmEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // Registers the realm with GoogleTest once per program, from any number of test files.
    static bool Register();

    // The running realm; valid while the tests run.
    static harness::TestRealm& Realm();
};

}  // namespace negauth::integration

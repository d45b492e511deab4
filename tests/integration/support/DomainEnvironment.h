// One Active Directory domain for a whole test program: started before its first test (from
// the run's template, in a fraction of a second), stopped after its last.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "harness/SambaDomain.h"

namespace negauth::integration {

class DomainEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // Registers the domain with GoogleTest once per program, from any number of test files.
    static bool Register();

    // The running domain; valid while the tests run.
    static harness::SambaDomain& Domain();
    // How long its start took, in milliseconds.
    static long long StartMilliseconds();
};

}  // namespace negauth::integration

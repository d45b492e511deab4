// One PAM service for a whole test program: set up before its first test, removed after its
// last, when the program must have given back every backend object.
#pragma once

#include <gtest/gtest.h>

#include "harness/PamService.h"

namespace negauth::integration {

class PamEnvironment : public ::testing::Environment {
public:
    static bool Register();
    void SetUp() override;
    void TearDown() override;
    static harness::PamService& Service();
};

}  // namespace negauth::integration

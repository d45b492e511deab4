// The fixture every unit test runs in: a fresh scripted double, no process-wide credential, and
// at the end the proof that every block the library counted and every resource the double handed
// out came back exactly once.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "auth/classes/AcceptorCredential.h"
#include "auth/classes/LocalMemory.h"
#include "harness/faults/AllocationFaults.h"
#include "tests/double/ScriptedPlatform.h"

namespace negauth::testing {

class DoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        AllocationFaults::Disarm();
        platform.Reset();
        g_credHandle = {0, 0};
    }

    void TearDown() override {
        AllocationFaults::Disarm();
        ExpectAllReleased();
        g_credHandle = {0, 0};
        platform.Reset();
    }

    void ExpectAllReleased() {
        EXPECT_EQ(g_allocationCounter, 0) << "blocks still counted";
        EXPECT_THAT(platform.Outstanding(), ::testing::IsEmpty());
        EXPECT_THAT(platform.misuse, ::testing::IsEmpty());
    }

    // The acceptor credential as InitializeAuthenticator would leave it.
    void GiveProcessCredential() { g_credHandle = {0x1234, 0x5678}; }

    ScriptedPlatform& platform = ScriptedPlatform::Get();
};

// n bytes counting up from `seed`, so that offsets are visible in a failure message.
inline Bytes TokenOf(std::size_t n, std::uint8_t seed = 1) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

}  // namespace negauth::testing

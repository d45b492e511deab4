// Every status detail a test program produced, kept until the program ends and then searched
// for the secrets and tokens the program used: a detail may hold neither a password nor any
// part of a token.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <negauth/StatusDetail.h>

namespace negauth::integration {

class DetailTexts : public ::testing::Environment {
public:
    // Registers the search with GoogleTest once per program.
    static bool Register();

    // A detail's message and its one-line description, to be searched at the end.
    static void Keep(const StatusDetail& detail);
    // What no detail may contain.
    static void Secret(const std::u16string& password);
    static void Token(const std::vector<std::uint8_t>& token);

    // Searches every kept text for every secret and every piece of a token.
    void TearDown() override;
};

}  // namespace negauth::integration

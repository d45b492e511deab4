#include "tests/integration/support/DetailTexts.h"

#include <cstdio>
#include <mutex>

#include <negauth/Base64.h>

namespace negauth::integration {
namespace {

// Pieces of a token this long are searched for: short enough to find any part of a token that
// a message could carry, long enough not to match ordinary words by chance.
constexpr std::size_t kPieceBytes = 9;  // 12 base64 characters

struct Kept {
    std::mutex mutex;
    std::vector<std::u16string> texts;
    std::vector<std::u16string> secrets;
    std::vector<std::vector<std::uint8_t>> tokens;
};

Kept& State() {
    static Kept kept;
    return kept;
}

bool Printable(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t b : bytes) {
        if (b < 0x20 || b > 0x7E) {
            return false;
        }
    }
    return true;
}

// A token's pieces as a message could show them: base64 of every piece at each offset, and the
// raw bytes read as characters. A Kerberos token carries the service's name and realm in clear,
// which a message may name too: raw pieces of printable characters alone are not searched.
std::vector<std::u16string> PiecesOf(const std::vector<std::uint8_t>& token) {
    std::vector<std::u16string> pieces;
    for (std::size_t offset = 0; offset + kPieceBytes <= token.size(); ++offset) {
        const std::vector<std::uint8_t> piece(
            token.begin() + static_cast<std::ptrdiff_t>(offset),
            token.begin() + static_cast<std::ptrdiff_t>(offset + kPieceBytes));
        pieces.push_back(EncodeBase64(piece));
        if (!Printable(piece)) {
            pieces.emplace_back(piece.begin(), piece.end());
        }
    }
    return pieces;
}

}  // namespace

bool DetailTexts::Register() {
    static const bool registered = ::testing::AddGlobalTestEnvironment(new DetailTexts) != nullptr;
    return registered;
}

void DetailTexts::Keep(const StatusDetail& detail) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().texts.push_back(detail.message);
    State().texts.push_back(Describe(detail));
}

void DetailTexts::Secret(const std::u16string& password) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().secrets.push_back(password);
}

void DetailTexts::Token(const std::vector<std::uint8_t>& token) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().tokens.push_back(token);
}

void DetailTexts::TearDown() {
    Kept& kept = State();
    std::vector<std::u16string> needles = kept.secrets;
    std::size_t pieces = 0;
    for (const auto& token : kept.tokens) {
        for (auto& piece : PiecesOf(token)) {
            needles.push_back(std::move(piece));
            ++pieces;
        }
    }
    std::size_t found = 0;
    for (const std::u16string& text : kept.texts) {
        for (const std::u16string& needle : needles) {
            if (!needle.empty() && text.find(needle) != std::u16string::npos) {
                ++found;
                ADD_FAILURE() << "a status detail holds a secret or a piece of a token: "
                              << std::string(text.begin(), text.end());
                break;
            }
        }
    }
    std::printf(
        "searched %zu detail texts for %zu passwords and %zu pieces of %zu tokens: %zu "
        "found\n",
        kept.texts.size(), kept.secrets.size(), pieces, kept.tokens.size(), found);
    EXPECT_FALSE(kept.texts.empty()) << "no detail was searched";
}

}  // namespace negauth::integration

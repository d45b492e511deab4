// The base64 decoder on any text: it either raises FormatError or returns bytes that the encoder
// turns back into the same text once white space is dropped. And the input's bytes, encoded,
// decode to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/Errors.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    if (negauth::DecodeBase64(negauth::EncodeBase64(input)) != input) {
        std::abort();
    }

    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = negauth::DecodeBase64(text);
    } catch (const negauth::FormatError&) {
        return 0;
    }
    std::u16string significant;
    for (const char16_t c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') {
            significant.push_back(c);
        }
    }
    const std::u16string again = negauth::EncodeBase64(bytes);
    // Leftover bits of a padded group are ignored on decoding, so compare all but the last
    // significant character of such a group, and the padding itself.
    if (again.size() != significant.size()) {
        std::abort();
    }
    const bool padded = !again.empty() && again.back() == u'=';
    const std::size_t exact = padded ? again.find(u'=') - 1 : again.size();
    if (again.compare(0, exact, significant, 0, exact) != 0 ||
        again.compare(exact + (padded ? 1 : 0), std::u16string::npos, significant,
                      exact + (padded ? 1 : 0)) != 0) {
        std::abort();
    }
    if (negauth::DecodeBase64(again) != bytes) {
        std::abort();
    }
    return 0;
}

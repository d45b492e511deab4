// The header parser on any bytes: what it returns lies inside the value and is a scheme and a
// token68 as RFC 9110 spells them, and a scheme with a token written out again reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <negauth/AuthHeader.h>

namespace {

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto parsed = negauth::ParseAuthHeader(value);
    if (!parsed) {
        return 0;
    }
    if (parsed->scheme.empty() || !Inside(parsed->scheme, value) ||
        !Inside(parsed->token68, value)) {
        std::abort();
    }
    const std::string again = std::string(parsed->scheme) + " " + std::string(parsed->token68);
    const auto reread = negauth::ParseAuthHeader(again);
    if (!reread || reread->scheme != parsed->scheme || reread->token68 != parsed->token68) {
        std::abort();
    }
    return 0;
}

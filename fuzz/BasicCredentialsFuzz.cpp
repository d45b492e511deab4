// A Basic header's credentials text, as any client may send it: FromHeader either raises
// FormatError or EncodingError, or returns texts that put back together give exactly what the
// text decodes to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <negauth/Base64.h>
#include <negauth/BasicCredentials.h>
#include <negauth/Errors.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const negauth::BasicCredentials credentials = negauth::BasicCredentials::FromHeader(text);
        const std::vector<std::uint8_t> bytes =
            negauth::DecodeBase64(std::u16string(text.begin(), text.end()));
        const std::string decoded(bytes.begin(), bytes.end());
        // A domain was split off when the part before the first ':' holds a '\', even an empty
        // domain ("\\user").
        const bool split = decoded.substr(0, decoded.find(':')).find('\\') != std::string::npos;
        const std::string joined = (split ? credentials.Domain() + "\\" : std::string()) +
                                   credentials.User() + ":" + credentials.Password();
        if (joined != decoded || (!split && !credentials.Domain().empty()) ||
            credentials.User().find(':') != std::string::npos ||
            credentials.Domain().find_first_of(":\\") != std::string::npos) {
            std::abort();
        }
    } catch (const negauth::FormatError&) {
    } catch (const negauth::EncodingError&) {
    }
    return 0;
}

// SIDs as text, both ways, on any input: a text read as a SID writes back to a text that reads
// as the same SID; bytes written as text read back as themselves (authorities below 2^32, which
// are written in decimal).
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/SidText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint8_t> sid = negauth::SidOfText(text);
    if (!sid.empty() && negauth::SidOfText(negauth::SidText(sid)) != sid) {
        std::abort();
    }
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::string written = negauth::SidText(bytes);
    if (!written.empty() && bytes[2] == 0 && bytes[3] == 0 &&
        negauth::SidOfText(written) != bytes) {
        std::abort();
    }
    return 0;
}

// A SID map file of any bytes: no crash, and what it reads is consistent: a SID's name leads
// back to the SID, the SID's spelling is its own canonical one, and the groups header made from
// it holds printable ASCII alone, so nothing in a map file can add a line to a request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/GroupsHeader.h"
#include "proxy/SidNames.h"

using negauth::proxy::CanonicalSid;
using negauth::proxy::GroupsHeaderValue;
using negauth::proxy::SidNames;
using negauth::proxy::SidNamesError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<SidNames> names;
    try {
        names.emplace(SidNames::Parse(text, "fuzz"));
    } catch (const SidNamesError&) {
        return 0;
    }
    // Each line's first field, as the parser took it.
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(start);
        const std::optional<std::string> sid =
            CanonicalSid(line.substr(0, line.find_first_of(" \t")));
        if (!sid) {
            continue;
        }
        if (CanonicalSid(*sid) != *sid) {
            std::abort();
        }
        const std::string* name = names->NameOf(*sid);
        if (name == nullptr) {
            continue;
        }
        const std::string* back = names->SidOf(*name);
        if (back == nullptr || *back != *sid) {
            std::abort();
        }
        for (const char c : GroupsHeaderValue({*sid}, &*names)) {
            if (c < 0x20 || c > 0x7E) {
                std::abort();
            }
        }
    }
    return 0;
}

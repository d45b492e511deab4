// A request target as a client sends it, through the normalisation locations are matched on: no
// crash, and what comes out is one spelling: a path from '/', without empty, "." or ".."
// segments, without an escape of '/', '\' or NUL, that normalises to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/RequestPath.h"

using negauth::proxy::NormaliseTarget;
using negauth::proxy::RequestPath;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const std::optional<RequestPath> path = NormaliseTarget(target);
    if (!path) {
        return 0;
    }
    const std::string& p = path->path;
    const std::string slashed = p + "/";
    if (p.empty() || p.front() != '/' || p.find("//") != std::string::npos ||
        slashed.find("/./") != std::string::npos || slashed.find("/../") != std::string::npos ||
        p.find('\\') != std::string::npos) {
        std::abort();
    }
    for (const char* escape : {"%2F", "%5C", "%00", "%2E"}) {
        if (p.find(escape) != std::string::npos) {
            std::abort();
        }
    }
    const std::optional<RequestPath> again = NormaliseTarget(path->Target());
    if (!again || again->Target() != path->Target()) {
        std::abort();
    }
    return 0;
}

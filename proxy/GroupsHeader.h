// A client's groups as the upstream is told them: a structured-field list (RFC 9651) of the
// SIDs as tokens, in the order the mechanism gave them, each with a "name" parameter where the
// SID map names it, e.g.
//   S-1-5-21-1-2-3-1105;name="engineers", S-1-5-21-1-2-3-513
// A name of printable ASCII is a string; any other is a display string (%"caf%c3%a9").
#pragma once

#include <string>
#include <vector>

#include "proxy/SidNames.h"

namespace negauth::proxy {

// Empty for no groups: then no header is sent. A SID that is not in its canonical spelling
// (none such comes from the library) is left out rather than told to the upstream.
std::string GroupsHeaderValue(const std::vector<std::string>& sids, const SidNames* names);

}  // namespace negauth::proxy

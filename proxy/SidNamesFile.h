// The SID map file from disk. Whoever may write it decides which groups a name allows, so it is
// taken only as a regular file of the proxy's own user or root that no group or other user may
// write, of at most SidNames::kMaxBytes.
#pragma once

#include <string>

#include "proxy/SidNames.h"

namespace negauth::proxy {

// Raises SidNamesError, its message beginning with "PATH:" (and the line, for a line's fault).
SidNames ReadSidNames(const std::string& path);

}  // namespace negauth::proxy

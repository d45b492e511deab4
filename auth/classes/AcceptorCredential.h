// The process-wide acceptor credential that every NegotiateAuthenticator shares. Zero in both
// words means it has not been acquired; once acquired it lives until the process ends. It is the
// library's own: the shared library does not export it.
#pragma once

#include "platform/NativeTypes.h"

namespace negauth {

extern platform::CredHandle g_credHandle;

inline bool IsHandleEmpty(const platform::SecHandle& handle) {
    return handle.dwLower == 0 && handle.dwUpper == 0;
}

}  // namespace negauth

// The classes' numbers: the security statuses (SEC_E_*, SEC_I_*) that the Negotiate operations
// return, passed through from the security services unchanged, the few the library adds, and
// Basic's pnLastError values besides the logon's own. (negauth::Status, <negauth/StatusCode.h>,
// is the UTF-8 API's one reading of them.)
#pragma once

#include <cstdint>

#include <negauth/PlatformTypes.h>

// A host may have included <windows.h>, which defines these names as macros.
#include <negauth/detail/HideStatusMacros.h>

namespace negauth {

using platform::SEC_E_INSUFFICIENT_MEMORY;
using platform::SEC_E_OK;
using platform::SEC_I_COMPLETE_AND_CONTINUE;
using platform::SEC_I_COMPLETE_NEEDED;
using platform::SEC_I_CONTINUE_NEEDED;

// ProcessAuthInfo before the process-wide acceptor credential was acquired.
inline constexpr std::int32_t NEGAUTH_E_NO_CREDENTIAL = 6;
// The completed context's access token names no user that can be read.
inline constexpr std::int32_t E_FAIL = static_cast<std::int32_t>(0x80004005);
// ProcessToken without a server token after the outbound exchange has begun.
inline constexpr std::int32_t NEGAUTH_E_NO_SERVER_TOKEN = -1;

// BasicAuthenticator's pnLastError values besides the logon's own error code.
inline constexpr std::int32_t NEGAUTH_BASIC_NO_ERROR = -2;
inline constexpr std::int32_t NEGAUTH_BASIC_ABANDONED = -3;

}  // namespace negauth

#include <negauth/detail/RestoreStatusMacros.h>

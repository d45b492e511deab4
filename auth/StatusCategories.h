// The one place where outcomes become categories: the security statuses the Negotiate classes
// return, and the results of a Basic check.
#pragma once

#include <cstdint>

#include "auth/StatusDetail.h"

namespace negauth {

// Any status a Negotiate operation returns: the security services' own and the library's.
StatusCategory CategoryOfSecurityStatus(std::int32_t status);

// A logon's last-error code, as BasicAuthenticator reports it in pnLastError.
StatusCategory CategoryOfLogonError(std::int32_t error);

}  // namespace negauth

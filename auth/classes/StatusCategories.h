// The one place where outcomes become categories: the security statuses the Negotiate classes
// return, the results of a Basic check, and the errors an operation raises.
#pragma once

#include <cstdint>
#include <exception>

#include <negauth/StatusDetail.h>

namespace negauth {

// Any status a Negotiate operation returns: the security services' own and the library's.
StatusCategory CategoryOfSecurityStatus(std::int32_t status);

// `category`, the category of a status, once the platform has said whether the credentials
// involved have expired (GetLastStatusDetail): credentials the status calls missing that have
// expired read as CredentialsExpired, the one case the security statuses do not tell apart.
StatusCategory CategoryWithPlatformCodes(StatusCategory category, bool credentialsExpired);

// A logon's last-error code, as BasicAuthenticator reports it in pnLastError.
StatusCategory CategoryOfLogonError(std::int32_t error);

// How a raised error reads: out of memory, a malformed token (text that is not base64, an absent
// token) or anything else.
StatusCategory CategoryOfError(const std::exception_ptr& error) noexcept;

}  // namespace negauth

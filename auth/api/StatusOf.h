// How the classes' numbers become the one Status of the UTF-8 API: every mapping lives here.
#pragma once

#include <cstdint>
#include <exception>

#include <negauth/FailureDetail.h>
#include <negauth/StatusCode.h>
#include <negauth/StatusDetail.h>

namespace negauth {

// A Negotiate status (the security services' own, or the library's 6, E_FAIL and -1), read with
// the category its detail gives it: the category alone tells expired credentials from none.
Status StatusOfSecurityStatus(std::int32_t status, StatusCategory category) noexcept;

// The security status a Negotiate class answers (or would answer) with `status`; 0 for the
// statuses that have no one number (Basic's, Unknown, the refusals of a text).
std::int32_t NativeStatusOf(Status status) noexcept;

// Basic's ProcessAuthInfo: its result (1 accepted, 0 not) and its pnLastError.
Status StatusOfBasic(std::int32_t result, std::int32_t lastError) noexcept;

// An error a class raised instead of returning.
Status StatusOfError(const std::exception_ptr& error) noexcept;

// The detail of a class, its message in UTF-8 (unpaired surrogates as U+FFFD).
FailureDetail ToFailureDetail(const StatusDetail& detail);

}  // namespace negauth

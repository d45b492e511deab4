// The seam's functions are called like the C functions they stand for: nothing may escape them
// as an exception. These run a call's body and turn what it raised into the status or error
// code the function reports.
#pragma once

#include <new>

#include "platform/Platform.h"
#include "platform/posix/StatusMapping.h"

namespace negauth::platform::posix {

template <typename Body>
SECURITY_STATUS GuardSecurityCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ReportOwnFailure(SEC_E_INSUFFICIENT_MEMORY, "out of memory");
        return SEC_E_INSUFFICIENT_MEMORY;
    } catch (...) {
        ReportOwnFailure(SEC_E_INTERNAL_ERROR, "unexpected error");
        return SEC_E_INTERNAL_ERROR;
    }
}

// For the Win32-style functions: FALSE with the last error set.
template <typename Body>
BOOL GuardWin32Call(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ReportOwnFailure(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    } catch (...) {
        ReportOwnFailure(ERROR_INVALID_PARAMETER, "unexpected error");
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

}  // namespace negauth::platform::posix

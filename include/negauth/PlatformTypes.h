// The few records and values of the security services that the public classes show: the handle
// types of their fields and the statuses every host compares with. They are laid out as Windows
// defines them; the library's other native records stay inside it.
#pragma once

#include <cstdint>

// A host may have included <windows.h>, which defines the statuses as macros.
#include <negauth/detail/HideStatusMacros.h>

namespace negauth::platform {

using SECURITY_STATUS = std::int32_t;
using ULONG_PTR = std::uintptr_t;

// An opaque pointer-sized handle (access tokens); null means none.
using HANDLE = void*;

// Names a credential or a security context; zero in both words means none.
struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY =
    static_cast<SECURITY_STATUS>(0x80090300);

}  // namespace negauth::platform

#include <negauth/detail/RestoreStatusMacros.h>

// The Windows backend's view of the system headers. The seam is parsed before <windows.h>,
// whose macros (SEC_E_OK, LPTR, ERROR_*, ...) would otherwise rewrite the seam's constants;
// after this header a bare constant name means the system's macro, and the seam's own are
// compared with those in RecordLayout.cpp.
#pragma once

#include "platform/Platform.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
// windows.h first: the security headers use its types.
#include <security.h>
#include <sspi.h>

namespace negauth::platform::windows {

// The system's own spelling of the 32-bit unsigned integer its security records use.
using SystemUlong = decltype(::SecBuffer::cbBuffer);

// Views one of the seam's values as the system type of the same layout. Only pairs whose layout
// RecordLayout.cpp proves equal are viewed this way.
template <typename System, typename Ours>
System* AsSystem(Ours* ours) {
    static_assert(sizeof(System) == sizeof(Ours) && alignof(System) <= alignof(Ours));
    return reinterpret_cast<System*>(ours);
}

// The system declares some text inputs writable but never writes them.
inline ::WCHAR* AsSystemText(const WCHAR* text) {
    static_assert(sizeof(::WCHAR) == sizeof(WCHAR));
    return const_cast<::WCHAR*>(reinterpret_cast<const ::WCHAR*>(text));
}

}  // namespace negauth::platform::windows

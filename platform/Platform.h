// The seam between the authentication classes and the operating system's security, logon and
// account services. Each backend (Windows, POSIX, the scripted test double) is a library that
// defines exactly these functions; the build links one of them. The functions are listed, with
// what each promises, in platform/SeamFunctions.h.
#pragma once

#include "platform/NativeTypes.h"

namespace negauth::platform {

#define NEGAUTH_SEAM_FUNCTION(result, name, parameters, arguments) result name parameters;
#include "platform/SeamFunctions.h"
#undef NEGAUTH_SEAM_FUNCTION

}  // namespace negauth::platform

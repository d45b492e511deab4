// What GSS-API or PAM itself answered when a call of the POSIX backend failed. The seam returns
// Windows statuses and error codes; this keeps the native answer beside them, for the detail the
// classes return and for tests. Internal to the library: the shared library does not export it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/NativeTypes.h"

namespace negauth::platform::posix {

// The mechanism whose own error code could be recovered from a GSS-API minor status.
enum class MechanismFamily : std::int32_t { Unknown, Kerberos, Ntlm, Spnego };

struct NativeStatus {
    // Which service answered: NATIVE_SOURCE_GSSAPI, NATIVE_SOURCE_PAM, or NATIVE_SOURCE_BACKEND
    // for a failure the backend found itself.
    ULONG source = NATIVE_SOURCE_NONE;
    // GSS-API: the major and minor status as the call returned them.
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    // The mechanism's own code behind the minor status (a krb5 error code, an errno value from
    // gss-ntlmssp, one of MIT SPNEGO's ERR_SPNEGO_* codes) when it could be recovered; family
    // Unknown and code 0 otherwise.
    MechanismFamily family = MechanismFamily::Unknown;
    std::int32_t mechanismCode = 0;
    // The codes say that credentials have expired: GSS-API's GSS_S_CREDENTIALS_EXPIRED, or
    // Kerberos' expired ticket.
    bool credentialsExpired = false;
    // PAM: the result of the step that failed.
    std::int32_t pamResult = 0;
    // The SECURITY_STATUS or Win32 error code the backend reported for it.
    std::int32_t reported = 0;
    // The native library's own description.
    std::string message;
};

// The calling thread's most recent failure of a security or logon call; source
// NATIVE_SOURCE_NONE when the thread has seen none. Calls that succeed leave it as it was.
NativeStatus GetLastNativeStatus();

}  // namespace negauth::platform::posix

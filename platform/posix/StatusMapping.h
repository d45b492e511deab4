// How the answers of GSS-API and PAM become the Windows statuses and error codes that the seam
// returns. The tables are in StatusMapping.cpp, one function each; the README lists them.
#pragma once

#include <gssapi/gssapi.h>

#include <cstdint>

#include "platform/NativeTypes.h"
#include "platform/posix/NativeStatus.h"

namespace negauth::platform::posix {

// The seam call a GSS-API status came from; a few statuses mean different things to each.
enum class GssCall { Acquire, Accept, Initiate };

struct MechanismCode {
    MechanismFamily family = MechanismFamily::Unknown;
    std::int32_t code = 0;
};

// The one table from GSS-API's answer to a SECURITY_STATUS: the mechanism's own code when it
// names a cause a host can act on, otherwise the routine error of the major status.
SECURITY_STATUS MapGssStatus(GssCall call, OM_uint32 major, MechanismCode cause);

// The one table from a PAM result to the Win32 error code LogonUserW reports.
DWORD MapPamResult(int pamResult);

// The Kerberos or NTLM code behind a minor status. MIT's mechanism glue renumbers the minor
// statuses that pass through SPNEGO, so the number alone no longer says which code it was; the
// code is recognised by the text gss_display_status gives for it, which is the text the
// mechanism gives for its own code. `ntlmExchange` admits the errno values gss-ntlmssp uses.
MechanismCode RecoverMechanismCode(OM_uint32 minor, bool ntlmExchange);

// Records a failed GSS-API call as the thread's last native status and returns its mapping.
SECURITY_STATUS ReportGssFailure(GssCall call, OM_uint32 major, OM_uint32 minor, bool ntlmExchange);

// The same failure described, without recording it: for a failure kept to be reported later.
// Read at once, while GSS-API still has the message for the minor status.
NativeStatus DescribeGssFailure(GssCall call, OM_uint32 major, OM_uint32 minor, bool ntlmExchange);

// Records a failure described earlier and returns the status it was mapped to.
SECURITY_STATUS ReportKeptFailure(const NativeStatus& kept);

// Records a failed PAM step and returns its Win32 error code. `message` is PAM's description.
DWORD ReportPamFailure(int pamResult, const char* message);

// Records a failure the backend itself found (a bad argument, a released handle), so that the
// thread's native status does not describe an older, unrelated failure.
void ReportOwnFailure(std::int32_t reported, const char* message);

}  // namespace negauth::platform::posix

#include "platform/posix/Gss.h"

namespace negauth::platform::posix {
namespace {

// DER contents of the object identifiers.
char kSpnegoBytes[] = "\x2b\x06\x01\x05\x05\x02";                         // 1.3.6.1.5.5.2
char kKerberosBytes[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02";           // 1.2.840.113554.1.2.2
char kMicrosoftKerberosBytes[] = "\x2a\x86\x48\x82\xf7\x12\x01\x02\x02";  // 1.2.840.48018.1.2.2
char kNtlmBytes[] = "\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a";           // 1.3.6.1.4.1.311.2.2.10

}  // namespace

const gss_OID_desc kSpnegoMechanism = {6, kSpnegoBytes};
const gss_OID_desc kKerberosMechanism = {9, kKerberosBytes};
const gss_OID_desc kMicrosoftKerberosMechanism = {9, kMicrosoftKerberosBytes};
const gss_OID_desc kNtlmMechanism = {10, kNtlmBytes};

ULONG NativeMechanismOf(gss_const_OID mechanism) {
    if (mechanism == GSS_C_NO_OID || SameMechanism(mechanism, &kSpnegoMechanism)) {
        return NATIVE_MECHANISM_NONE;
    }
    if (SameMechanism(mechanism, &kKerberosMechanism) ||
        SameMechanism(mechanism, &kMicrosoftKerberosMechanism)) {
        return NATIVE_MECHANISM_KERBEROS;
    }
    return SameMechanism(mechanism, &kNtlmMechanism) ? NATIVE_MECHANISM_NTLM
                                                     : NATIVE_MECHANISM_OTHER;
}

}  // namespace negauth::platform::posix

#include "auth/api/PackageList.h"

namespace negauth {

std::u16string PackageListOf(AllowedMechanisms mechanisms) {
    switch (mechanisms) {
        case AllowedMechanisms::KerberosOnly:
            return u"Kerberos";
        case AllowedMechanisms::NtlmOnly:
            return u"NTLM";
        case AllowedMechanisms::Negotiate:
            break;
    }
    return u"Kerberos,NTLM";
}

}  // namespace negauth

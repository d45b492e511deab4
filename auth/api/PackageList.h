// The allowed mechanisms as the package list of the extended identity record
// (SEC_WINNT_AUTH_IDENTITY_EXW), for either direction.
#pragma once

#include <string>

#include <negauth/AllowedMechanisms.h>

namespace negauth {

// "Kerberos", "NTLM", or "Kerberos,NTLM" for Negotiate.
std::u16string PackageListOf(AllowedMechanisms mechanisms);

}  // namespace negauth

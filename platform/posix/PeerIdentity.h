// What an accepted peer's name says of the client beyond its display name: the SIDs its domain
// vouched for, and the local account krb5's auth_to_local rules map it to.
#pragma once

#include <gssapi/gssapi.h>

#include <optional>
#include <string>

#include "platform/posix/LogonInfo.h"

namespace negauth::platform::posix {

// The user and group SIDs of a Kerberos ticket's PAC, only when MIT reports the logon
// information as authenticated (its signatures verified with the service's and the KDC's keys);
// an unverified or malformed PAC gives none. For NTLM, the SIDs gss-ntlmssp reports from the
// domain controller that checked the response (urn:gssntlmssp:sids); none otherwise.
std::optional<LogonInfo> VerifiedSidsOf(gss_name_t peer, gss_const_OID mechanism);

// gss_localname's answer for the peer (krb5's auth_to_local rules for Kerberos); empty when the
// mechanism maps it to no local account.
std::string LocalNameOf(gss_name_t peer, gss_const_OID mechanism);

}  // namespace negauth::platform::posix

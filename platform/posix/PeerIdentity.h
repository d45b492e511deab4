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

// The local account the peer maps to; empty when it maps to none. For Kerberos, krb5's
// auth_to_local rules applied to `displayed` (the principal as the peer's name displays it) with
// the Kerberos context the calling thread keeps (krb5direct/ThreadKerberos.h): gss_localname
// makes a context, and reads the configuration, for every call (about 85 µs, most of an accept).
// For other mechanisms, gss_localname.
std::string LocalNameOf(gss_name_t peer, gss_const_OID mechanism, const std::string& displayed);

}  // namespace negauth::platform::posix

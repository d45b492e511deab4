// What one step of the UTF-8 API answers: a Negotiate leg (acceptor or initiator) or a Basic
// check. Every text is UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <negauth/Export.h>
#include <negauth/FailureDetail.h>
#include <negauth/GroupSid.h>
#include <negauth/StatusCode.h>
#include <negauth/StatusDetail.h>

namespace negauth {

struct Result {
    Status status = Status::Unknown;
    // What the class underneath returned: the security status of a Negotiate leg, Basic's
    // pnLastError. For a refusal the library decided itself, the status the class would have
    // answered (never 0: MechanismNotAllowed SEC_E_LOGON_DENIED, ...); 0 when a text reached
    // no class (InvalidText, InvalidTokenText).
    std::int32_t nativeStatus = 0;
    // The token for the peer as base64 text; empty when there is none to send.
    std::string replyToken;
    // The authenticated client's account name and domain, once an acceptor's exchange is Ok.
    std::string user;
    std::string domain;
    Mechanism mechanism = Mechanism::None;
    FailureDetail detail;
    // Once an acceptor's exchange is Ok, the client's SIDs as its domain vouched for them: a
    // Kerberos ticket's verified PAC, the groups NTLM's domain controller reported, a Windows
    // logon's token. Both empty when the platform knows none (an MIT realm issues no PAC).
    std::string userSid;
    std::vector<GroupSid> groups;
    // Once an acceptor's exchange is Ok: the client's principal as its mechanism names it
    // ("alice@AD.TEST" over Kerberos; over NTLM "alice@ADTEST", the NetBIOS domain), and the
    // local account the platform maps it to (krb5's auth_to_local rules, gss_localname), empty
    // when none. Both empty on Windows, whose token is the account.
    std::string principal;
    std::string localName;
    // When the client's authentication expires (a Kerberos ticket's end time; MIT adds its
    // allowed clock skew, 5 minutes by default); none when the platform does not say, or when
    // it never expires (NTLM). A session kept for the client should end by then.
    std::optional<std::chrono::system_clock::time_point> expiry;

    bool Succeeded() const noexcept { return status == Status::Ok; }
    bool ContinueNeeded() const noexcept { return status == Status::ContinueNeeded; }
};

// The outcome as one line for a host's log, e.g.
// LogonDenied: status 0x8009030C, Kerberos, GSS-API major 0x000D0000 minor 0x96C73A92: <message>
NEGAUTH_API std::string Describe(const Result& result);

}  // namespace negauth

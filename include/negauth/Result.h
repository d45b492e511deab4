// What one step of the UTF-8 API answers: a Negotiate leg (acceptor or initiator) or a Basic
// check. Every text is UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include <negauth/Export.h>
#include <negauth/FailureDetail.h>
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

    bool Succeeded() const noexcept { return status == Status::Ok; }
    bool ContinueNeeded() const noexcept { return status == Status::ContinueNeeded; }
};

// The outcome as one line for a host's log, e.g.
// LogonDenied: status 0x8009030C, Kerberos, GSS-API major 0x000D0000 minor 0x96C73A92: <message>
NEGAUTH_API std::string Describe(const Result& result);

}  // namespace negauth

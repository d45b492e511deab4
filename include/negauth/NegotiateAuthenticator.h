// The server side of a Negotiate (SPNEGO) exchange. One object carries one client's exchange:
// the host feeds it each token the client sends and gets back a status, the reply token as
// base64 text and, once the exchange completes, the client's account name and domain; the
// client's access token is then held in hToken until the object is released.
#pragma once

#include <cstdint>
#include <mutex>

#include <negauth/Export.h>
#include <negauth/PlatformTypes.h>
#include <negauth/StatusDetail.h>
#include <negauth/Text.h>
#include <negauth/detail/StatusDetailRecord.h>

namespace negauth {

namespace detail {
struct AcceptorBinding;
}

class NEGAUTH_API NegotiateAuthenticator {
public:
    // Allocates the 3000-byte working buffer; construction succeeds even when that fails.
    NegotiateAuthenticator();
    // Releases the same chain as Dispose().
    virtual ~NegotiateAuthenticator();

    NegotiateAuthenticator(const NegotiateAuthenticator&) = delete;
    NegotiateAuthenticator& operator=(const NegotiateAuthenticator&) = delete;

    // Acquires the process-wide acceptor credential once, before the first exchange. Returns the
    // acquisition's status, or SEC_E_OK at once when it is already held. Safe to call from
    // several threads at once, also while others accept: the process keeps one credential.
    static std::int32_t InitializeAuthenticator();

    // One leg: accepts the client's raw token. SEC_I_CONTINUE_NEEDED: send infoToSendToClient
    // and pass the client's next token to this object. 0: complete, with user, domain and
    // hToken set. Raises NullReferenceError for an absent token (once the credential exists)
    // and AbsentDestinationError for an empty token on an object without a working buffer.
    std::int32_t ProcessAuthInfo(ByteArray clientInfo, Text& infoToSendToClient, Text& user,
                                 Text& domain);

    // Releases the context, the working buffer and the token; the object stays usable for a new
    // exchange. A second call does nothing.
    void UnInit();

    // Runs the overridable release step Dispose(true).
    void Dispose();

    // The security package the exchange's context uses, as the package names it ("Kerberos",
    // "NTLM"); absent before the context exists, after UnInit, and when the package does not
    // say. Asks the security services each time; raises std::bad_alloc when the name cannot be
    // copied.
    Text NegotiatedPackage() const;

    // What the most recent ProcessAuthInfo (in the initiator: ProcessToken) returned or raised,
    // read as a category, with the platform's own codes and message. Before the first call: a
    // detail of category None without a status.
    StatusDetail LastStatusDetail() const;

protected:
    // true releases this object's resources; false releases nothing.
    virtual void Dispose(bool disposing);

    // Grows the working buffer to at least newDataSize bytes, keeping its content; false (and
    // nothing changed) when the larger block cannot be allocated.
    bool AllocateDataBuffer(std::int32_t newDataSize);

    // Replaces hToken by the completed context's access token and reads its user's names.
    std::int32_t CheckToken(platform::CtxtHandle* p_pbContext, Text& p_strUser, Text& p_strDomain);

    // The fields in the order hosts ported from Windows know them, hToken last.
    platform::CtxtHandle* pContextHandle;
    std::uint8_t* pDataBuffer;
    std::int32_t nBufferSize;

public:
    // The authenticated client's access token, owned by this object; zero when none.
    platform::HANDLE hToken;

private:
    NEGAUTH_LOCAL std::int32_t ExtractUserInfo(platform::HANDLE token, Text& p_strUser,
                                               Text& p_strDomain);
    // The leg itself; ProcessAuthInfo records its outcome.
    NEGAUTH_LOCAL std::int32_t AcceptLeg(ByteArray clientInfo, Text& infoToSendToClient, Text& user,
                                         Text& domain);

    // The object's monitor: held only while the working buffer grows.
    std::mutex monitor;

    friend struct detail::AcceptorBinding;
    // Null but for the exchanges of negauth::Acceptor, which give their configuration's
    // credential in place of the process-wide one, and their connection's channel bindings.
    detail::AcceptorBinding* binding = nullptr;

protected:
    // The detail of the most recent exchange operation; every platform call whose answer may
    // explain a result is noted in it.
    StatusDetailRecord statusDetail;
};

}  // namespace negauth

// The server side of a Negotiate (SPNEGO) exchange. One object carries one client's exchange:
// the host feeds it each token the client sends and gets back a status, the reply token as
// base64 text and, once the exchange completes, the client's account name and domain; the
// client's access token is then held in hToken until the object is released.
#pragma once

#include <cstdint>
#include <mutex>

#include "auth/Export.h"
#include "auth/Text.h"
#include "platform/NativeTypes.h"

namespace negauth {

class NEGAUTH_API NegotiateAuthenticator {
public:
    // Allocates the 3000-byte working buffer; construction succeeds even when that fails.
    NegotiateAuthenticator();
    // Releases the same chain as Dispose().
    virtual ~NegotiateAuthenticator();

    NegotiateAuthenticator(const NegotiateAuthenticator&) = delete;
    NegotiateAuthenticator& operator=(const NegotiateAuthenticator&) = delete;

    // Acquires the process-wide acceptor credential once; call from one thread before the first
    // exchange. Returns the acquisition's status, or SEC_E_OK at once when it is already held.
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

    // The authenticated client's access token, owned by this object; zero when none.
    platform::HANDLE hToken;

protected:
    // true releases this object's resources; false releases nothing.
    virtual void Dispose(bool disposing);

    // Grows the working buffer to at least newDataSize bytes, keeping its content; false (and
    // nothing changed) when the larger block cannot be allocated.
    bool AllocateDataBuffer(std::int32_t newDataSize);

    // Replaces hToken by the completed context's access token and reads its user's names.
    std::int32_t CheckToken(platform::CtxtHandle* p_pbContext, Text& p_strUser, Text& p_strDomain);

    platform::CtxtHandle* pContextHandle;
    std::uint8_t* pDataBuffer;
    std::int32_t nBufferSize;

private:
    std::int32_t ExtractUserInfo(platform::HANDLE token, Text& p_strUser, Text& p_strDomain);

    // The object's monitor: held only while the working buffer grows.
    std::mutex monitor;
};

}  // namespace negauth

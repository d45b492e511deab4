// The client side of a Negotiate exchange in UTF-8, for a host that authenticates itself to an
// upstream server: each step takes the token text of the server's "WWW-Authenticate: Negotiate
// <token>" header (none for the first) and answers one Result. Runs on
// ChainedNegotiateAuthenticatorWrapper; one object carries one exchange.
#pragma once

#include <memory>
#include <string_view>

#include <negauth/Acceptor.h>
#include <negauth/Export.h>
#include <negauth/InitiatorOptions.h>
#include <negauth/Result.h>

namespace negauth {

class NEGAUTH_API Initiator {
public:
    // The calling thread's own identity (its ticket cache or logon session) when the first step
    // acquires the credential.
    explicit Initiator(const InitiatorOptions& options);
    // An explicit identity. An empty user name means the calling thread's identity; the domain
    // and the password are then not used. A text that is not well-formed UTF-8 makes every step
    // answer InvalidText, and nothing reaches the security services.
    Initiator(std::string_view domain, std::string_view user, std::string_view password,
              const InitiatorOptions& options);
    // The client of `delegatedFrom`'s Ok exchange, through the credential it delegated to this
    // service (a forwarded ticket-granting ticket), so that the upstream sees that client and not
    // this host. The first step must come before `delegatedFrom` is reset or destroyed; it
    // answers NoCredentials when the client delegated nothing. The options' ticket cache and
    // client keytab are not used. POSIX only: Windows answers UnsupportedFunction.
    Initiator(const Acceptor& delegatedFrom, const InitiatorOptions& options);
    // Releases the credential and the context, and wipes the password.
    ~Initiator();
    // The object moved from answers InvalidHandle.
    Initiator(Initiator&& other) noexcept;
    Initiator& operator=(Initiator&& other) noexcept;
    Initiator(const Initiator&) = delete;
    Initiator& operator=(const Initiator&) = delete;

    // One leg. ContinueNeeded (or CompleteAndContinue): send "Authorization: Negotiate
    // <replyToken>" and pass the server's answer to the next step. Ok: the client side is
    // complete (with a target, the server proved who it is); a non-empty replyToken is the last
    // token to send. NoServerToken: a step without a token once the exchange has begun.
    // OutOfSequence: a server token before the first step. InvalidTokenText: the text is not
    // base64. Anything else: the exchange failed; replyToken is empty. Never raises: memory
    // that runs out is OutOfMemory.
    Result Step(std::string_view serverToken = {});

private:
    struct NEGAUTH_LOCAL Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace negauth

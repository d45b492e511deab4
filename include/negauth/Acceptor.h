// The server side of one client's Negotiate exchange, in UTF-8: each step takes the token text of
// the client's "Authorization: Negotiate <token>" header and answers one Result. Runs on
// NegotiateAuthenticator with the credential of its AcceptorConfig.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <negauth/AcceptorConfig.h>
#include <negauth/Export.h>
#include <negauth/Result.h>

namespace negauth {

class NEGAUTH_API Acceptor {
public:
    // `channelBindings` is the application data of the connection's channel bindings, e.g.
    // TlsServerEndPoint(certificate); used unless the configuration's policy is Off.
    explicit Acceptor(std::shared_ptr<const AcceptorConfig> config,
                      std::vector<std::uint8_t> channelBindings = {});
    ~Acceptor();
    Acceptor(Acceptor&& other) noexcept;
    Acceptor& operator=(Acceptor&& other) noexcept;
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // One leg. ContinueNeeded: send "WWW-Authenticate: Negotiate <replyToken>" and pass the
    // client's next token to this object. Ok: the client is user@domain; send replyToken if it
    // is not empty. Anything else refuses the client; replyToken, user and domain are empty.
    // Never raises: a text that is not UTF-8 or not base64 is a status like any other.
    Result Step(std::string_view tokenText);

    // Step for a host with an event loop: the same leg, whose Result goes to `done` instead,
    // so that no thread waits for a shared replay store (Redis). The leg's own work runs here;
    // `done` is called once, here before StepAsync returns when nothing is to wait for, else
    // later on a thread of the store's, which it should not hold up (post the Result to the
    // host's loop); a Step it made itself on a configuration with that store would wait for
    // that very thread, forever. Until `done` is called the acceptor must be neither used nor
    // destroyed, nor its configuration's last owner let go. `done` must not throw.
    void StepAsync(std::string_view tokenText, std::function<void(Result)> done);

    // Ends the exchange and releases its context and the client's token; the next Step begins a
    // new exchange.
    void Reset() noexcept;

    // The authenticated client's access token (Windows: for impersonation), owned by this object
    // until Reset or destruction; null before an Ok step, and after a refusal.
    void* AccessToken() const noexcept;

private:
    friend class Initiator;
    // The exchange's context, for a credential its client delegated; null when it has none.
    NEGAUTH_LOCAL void* ContextHandle() const noexcept;

    struct NEGAUTH_LOCAL Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace negauth

// Decides what one request gets: answered at once on the I/O thread (a challenge, a refusal, a
// Kerberos or NTLM leg, a connection-bound identity), or a task for the worker pool (a Basic
// logon, which may wait on PAM or a KDC, and anything forwarded upstream, whose initiator may
// ask the KDC for a ticket). Holds no I/O of its own.
#pragma once

#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <negauth/AcceptorConfig.h>
#include "proxy/BasicThrottle.h"
#include "proxy/InboundAuth.h"
#include "proxy/Options.h"
#include "proxy/Reply.h"
#include "proxy/Upstream.h"
#include "proxy/Verifier.h"
#include "proxy/WipingAllocator.h"

namespace negauth::proxy {

using RequestFields = boost::beast::http::basic_fields<WipingAllocator<char>>;
using Request = boost::beast::http::request<boost::beast::http::string_body, RequestFields>;

// A task for the pool. It may take the connection's authentication state for as long as it
// runs; the session takes it back, on the connection's own thread, unless the deadline passed.
struct Task {
    std::function<Reply(Task&)> work;
    ConnectionAuth connection;  // what the task took; empty when it took nothing
    bool tookConnection = false;
    std::string body;                      // the request's body, read once the head was accepted
    std::shared_ptr<BodyPipe> bodyStream;  // or, for a large one, relayed as it arrives
    bool logon = false;                    // a Basic logon: run on the logon threads
    // A logon from an address that signed this account in lately: queued ahead of the others,
    // so that guesses waiting on PAM's failure delay do not hold up the account's owner.
    bool trusted = false;

    // Once nothing left may wait on a KDC or PAM, the rest (the upstream's answer) is bound by
    // the upstream's own timeouts, not by the KDC deadline. The session abandons a task that
    // missed the deadline; one of the two wins, once.
    bool PassKdc() noexcept { return Move(Stage::PastKdc); }
    bool Abandon() noexcept { return Move(Stage::Abandoned); }
    bool Abandoned() const noexcept {
        return stage.load(std::memory_order_acquire) == Stage::Abandoned;
    }

private:
    enum class Stage { Waiting, PastKdc, Abandoned };
    bool Move(Stage to) noexcept {
        Stage from = Stage::Waiting;
        return stage.compare_exchange_strong(from, to, std::memory_order_acq_rel) || from == to;
    }
    std::atomic<Stage> stage{Stage::Waiting};
};

struct Decision {
    std::optional<Reply> now;
    std::unique_ptr<Task> later;
    // Neither yet: a Basic attempt whose places in the guessing budget are held by checks still
    // running. The session asks again shortly, with the same request.
    bool retry = false;
};

// What the handler reads of the connection a request came on.
struct Channel {
    std::string_view peerAddress;
    bool tls = false;
    std::span<const std::uint8_t> bindings;  // tls-server-end-point, empty for none
    const std::shared_ptr<const AcceptorConfig>* acceptor = nullptr;
};

class RequestHandler {
public:
    // `locationUpstreams`: one per options.locations, empty where it takes the top level's.
    RequestHandler(const Options& options, const std::optional<Upstream>& upstream,
                   const std::vector<std::optional<Upstream>>& locationUpstreams,
                   BasicThrottle& throttle);

    // `request` is read during the call only: a task holds copies of what it needs.
    Decision Handle(const Request& request, ConnectionAuth& connection,
                    const Channel& channel) const;

    // The answer when a task missed its deadline or found the pool full.
    static Reply Unavailable(std::string reason);

private:
    // The settings a request is served with: the top level's, or a location's merged over them.
    struct Place {
        bool authenticate = true;
        AllowedMechanisms mechanisms = AllowedMechanisms::Negotiate;
        const Upstream* upstream = nullptr;
        std::string identityHeader;
        std::string mechanismHeader;
        AllowRules allow;
        std::string groupsHeader;
        InboundAuth plain;    // plain HTTP: Basic only when the operator allows it
        InboundAuth secured;  // HTTPS
        // Answered to a front server's question (a verifier's): no upstream, no connection state.
        bool verifies = false;
    };
    Place PlaceOf(const LocationOptions& location, const Upstream* upstream) const;
    std::size_t PlaceIndex(std::string_view path) const;

    Decision Negotiate(const Request& request, const std::string& target, std::string_view token,
                       ConnectionAuth& connection, const Channel& channel,
                       const Place& place) const;
    Decision Basic(const Request& request, const std::string& target, std::string_view token,
                   ConnectionAuth& connection, const Channel& channel, const Place& place) const;
    // A served request: the identity's page, or the upstream's answer through a task.
    Decision Serve(const Request& request, const std::string& target, Outcome outcome,
                   const Channel& channel, const Place& place) const;
    // A location without authentication: the upstream's answer, no identity told.
    Decision Public(const Request& request, const std::string& target, const Channel& channel,
                    const Place& place) const;
    // A signed-in identity of a mechanism the place does not take: a fresh challenge.
    std::optional<Outcome> Misplaced(const Outcome& outcome, const Channel& channel,
                                     const Place& place) const;
    // A signed-in identity the place's allow lists do not let through: 403, never a challenge
    // (other credentials of the same client would only be refused again).
    std::optional<Reply> Forbidden(const Outcome& outcome, const Place& place) const;
    Reply Served(const Outcome& outcome, bool wantsHtml) const;
    // A verifier's answer to a front server: the identity headers the upstream would get.
    Reply Verified(const Outcome& outcome, const Place& place) const;
    ForwardRequest ForwardOf(const Request& request, const std::string& target,
                             const Channel& channel) const;
    // Tells the upstream who signed in (the identity headers), then forwards.
    Reply Forwarded(const Outcome& outcome, ForwardRequest forward, const BasicCredentials* chain,
                    Task& task, const Place& place) const;
    Reply Relayed(Reply reply, ForwardRequest forward, const BasicCredentials* chain, Task& task,
                  const Place& place) const;

    const Options& options;
    BasicThrottle& throttle;
    const std::string machine;  // a local account's domain
    // The top level first, then one per location; the prefixes are the locations'.
    std::vector<Place> places;
    std::vector<std::string> prefixes;
    // Per place: its twin that answers a front server, and, for a verifier location, its
    // verifier.
    std::vector<Place> verifying;
    std::vector<std::optional<Verifier>> verifiers;
    // Every identity and mechanism header any place sends: a client's copies are removed
    // wherever the request goes.
    std::vector<std::string> ours;
};

// The reply's refusal or identity, as the access record and the response carry them.
Reply ReplyOf(const Outcome& outcome);

}  // namespace negauth::proxy

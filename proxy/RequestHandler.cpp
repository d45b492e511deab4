#include "proxy/RequestHandler.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <negauth/BasicLogon.h>
#include <negauth/Errors.h>
#include "proxy/GroupsHeader.h"
#include "proxy/HopByHop.h"
#include "proxy/LogonAccount.h"
#include "proxy/RequestPath.h"

namespace negauth::proxy {
namespace {

namespace http = boost::beast::http;

std::string_view View(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

std::string Describe(const Identity& identity) {
    return "authenticated user=" + identity.user + " domain=" + identity.domain +
           " scheme=" + identity.scheme + "\n";
}

std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// What a browser shows: who signed in, and the plain record beneath.
std::string Page(const Identity& identity, const std::string& record) {
    const std::string who =
        identity.domain.empty() ? identity.user : identity.user + "@" + identity.domain;
    return "<!doctype html><html><head><title>negauth demo</title></head>"
           "<body style=\"font-family:sans-serif;margin:2em\"><h1>Signed in as " +
           Escaped(who) + "</h1><p>by " + Escaped(identity.scheme) +
           ", through the negauth demo host.</p><pre>" + Escaped(record) + "</pre></body></html>";
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A name the upstream can read unchanged: no byte that could end the header line. Names come
// from the KDC or PAM, so this is a guard, never a rewrite (another name could be someone else).
bool FitsAHeader(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::string_view MechanismName(const Identity& identity) {
    if (identity.scheme == "Basic") {
        return "Basic";
    }
    switch (identity.mechanism) {
        case Mechanism::Kerberos:
            return "Kerberos";
        case Mechanism::Ntlm:
            return "NTLM";
        case Mechanism::Other:
        case Mechanism::None:
            break;
    }
    return "Negotiate";
}

// Who signed in, as the upstream (or a front server, for its upstream) is told: the name with
// its domain and the mechanism, under the names the place gives them. None when the name
// cannot be told in a header.
std::optional<HeaderList> IdentityHeaders(const Identity& identity,
                                          const std::string& identityHeader,
                                          const std::string& mechanismHeader,
                                          const std::string& groupsHeader,
                                          const SidNames* groupNames) {
    const std::string who =
        identity.domain.empty() ? identity.user : identity.user + "@" + identity.domain;
    if (!FitsAHeader(who)) {
        return std::nullopt;
    }
    HeaderList headers;
    if (!identityHeader.empty()) {
        headers.emplace_back(identityHeader, who);
    }
    if (!mechanismHeader.empty()) {
        headers.emplace_back(mechanismHeader, MechanismName(identity));
    }
    if (!groupsHeader.empty()) {
        std::string groups = GroupsHeaderValue(identity.groups, groupNames);
        if (!groups.empty()) {
            headers.emplace_back(groupsHeader, std::move(groups));
        }
    }
    return headers;
}

// Every value of the header `name` (none for no name), in the request's order.
std::vector<std::string_view> ValuesOf(const Request& request, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& field : request) {
        if (!name.empty() && EqualsIgnoringCase(View(field.name_string()), name)) {
            values.push_back(View(field.value()));
        }
    }
    return values;
}

bool WantsHtml(const Request& request) {
    return View(request[http::field::accept]).find("text/html") != std::string_view::npos;
}

// This machine's name, as a local account's domain: the host name before its first dot.
std::string ThisMachine() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return "localhost";
    }
    const std::string name(host);
    return name.substr(0, name.find('.'));
}

Reply Refused(int status, std::string reason) {
    Reply reply;
    reply.status = status;
    reply.refusal = reason;
    reply.body = std::move(reason) + "\n";
    return reply;
}

}  // namespace

Reply ReplyOf(const Outcome& outcome) {
    Reply reply;
    reply.status = outcome.httpStatus;
    for (const std::string& challenge : outcome.wwwAuthenticate) {
        reply.headers.emplace_back("WWW-Authenticate", challenge);
    }
    if (outcome.retryAfter > 0) {
        reply.headers.emplace_back("Retry-After", std::to_string(outcome.retryAfter));
        reply.authorityDown = true;
    }
    reply.mutual = outcome.mutual;
    reply.bound = outcome.bound;
    if (outcome.identity) {
        reply.scheme = outcome.identity->scheme;
        reply.user = outcome.identity->user;
        reply.domain = outcome.identity->domain;
        reply.mechanism = outcome.identity->mechanism;
    } else {
        reply.body = outcome.reason + "\n";
    }
    if (outcome.refused) {
        reply.refusal = outcome.reason;
    }
    return reply;
}

Reply RequestHandler::Unavailable(std::string reason) {
    Reply reply = Refused(503, std::move(reason));
    reply.headers.emplace_back("Retry-After", "5");
    return reply;
}

RequestHandler::RequestHandler(const Options& options, const std::optional<Upstream>& upstream,
                               const std::vector<std::optional<Upstream>>& locationUpstreams,
                               BasicThrottle& throttle)
    : options(options), throttle(throttle), machine(ThisMachine()) {
    places.push_back(PlaceOf(LocationOptions{}, upstream ? &*upstream : nullptr));
    verifiers.emplace_back();
    for (std::size_t i = 0; i < options.locations.size(); ++i) {
        const LocationOptions& location = options.locations[i];
        const std::optional<Upstream>& own = locationUpstreams.at(i);
        places.push_back(PlaceOf(location, own ? &*own : places.front().upstream));
        prefixes.push_back(location.path);
        verifiers.emplace_back();
        if (location.verifier) {
            verifiers.back().emplace(*location.verifier, location.path);
        }
    }
    for (const Place& place : places) {
        verifying.push_back(place);
        verifying.back().upstream = nullptr;
        verifying.back().verifies = true;
    }
    for (const Place& place : places) {
        for (const std::string* name :
             {&place.identityHeader, &place.mechanismHeader, &place.groupsHeader}) {
            if (!name->empty()) {
                ours.push_back(*name);
            }
        }
    }
    for (const char* name :
         {"X-Forwarded-For", "X-Forwarded-Proto", "X-Forwarded-Host", "Forwarded"}) {
        ours.emplace_back(name);
    }
}

RequestHandler::Place RequestHandler::PlaceOf(const LocationOptions& location,
                                              const Upstream* upstream) const {
    const bool basic = location.basic.value_or(true);
    return Place{
        location.authenticate.value_or(true),
        location.mechanisms.value_or(options.mechanisms),
        upstream,
        location.identityHeader.value_or(options.identityHeader),
        location.mechanismHeader.value_or(options.mechanismHeader),
        location.allow.value_or(options.allow),
        location.groupsHeader.value_or(options.groupsHeader),
        InboundAuth(InboundSettings{options.realm, basic && options.allowBasicOverHttp,
                                    options.boundKerberos, options.boundNtlm}),
        InboundAuth(
            InboundSettings{options.realm, basic, options.boundKerberos, options.boundNtlm}),
    };
}

std::size_t RequestHandler::PlaceIndex(std::string_view path) const {
    const std::optional<std::size_t> index = LongestPrefix(prefixes, path);
    return index ? *index + 1 : 0;
}

// The request as the upstream gets it: its normalised target, end-to-end headers only, the
// client's credentials never, and none of the headers by which this host tells the upstream
// who and where the client is, in any case or number of copies: the upstream trusts those, so
// only this host may set them.
ForwardRequest RequestHandler::ForwardOf(const Request& request, const std::string& target,
                                         const Channel& channel) const {
    ForwardRequest forward;
    forward.method = std::string(View(request.method_string()));
    forward.target = target;
    std::vector<std::string_view> connection;
    for (const auto& field : request) {
        if (field.name() == http::field::connection) {
            connection.push_back(View(field.value()));
        }
    }
    const HopByHop hopByHop(connection);
    const auto isOurs = [this](std::string_view name) {
        return std::any_of(ours.begin(), ours.end(), [name](std::string_view other) {
            return EqualsIgnoringCase(name, other);
        });
    };
    for (const auto& field : request) {
        const std::string_view name = View(field.name_string());
        if (hopByHop.Contains(name) || field.name() == http::field::authorization ||
            field.name() == http::field::host || field.name() == http::field::content_length ||
            field.name() == http::field::expect || isOurs(name)) {
            continue;
        }
        forward.headers.emplace_back(name, View(field.value()));
    }
    forward.headers.emplace_back("X-Forwarded-For", channel.peerAddress);
    forward.headers.emplace_back("X-Forwarded-Proto", channel.tls ? "https" : "http");
    const auto host = request.find(http::field::host);
    if (host != request.end()) {
        forward.headers.emplace_back("X-Forwarded-Host", View(host->value()));
    }
    return forward;
}

Decision RequestHandler::Handle(const Request& request, ConnectionAuth& connection,
                                const Channel& channel) const {
    // Matched and forwarded as one spelling, so that no other spelling of a protected path
    // reaches its upstream by way of a location that asks for less.
    // "*" (OPTIONS of the whole server) names no path: the top level's settings.
    const bool asterisk = request.target() == "*";
    const std::optional<RequestPath> path =
        asterisk ? RequestPath{"*", "", false} : NormaliseTarget(View(request.target()));
    if (!path) {
        return {Refused(400,
                        "request target refused (not a path, or an escaped '/', '\\' "
                        "or NUL)"),
                nullptr};
    }
    const std::string target = path->Target();
    std::size_t index = asterisk ? 0 : PlaceIndex(path->path);
    // A front server's question about a request: decided as that request would be, and
    // answered instead of forwarded, on an exchange of its own, never the connection's: a front
    // server's connection carries the questions of many clients.
    const std::optional<Verifier>& verifier = verifiers[index];
    ConnectionAuth asked;
    // The Basic guessing limit counts a front server's clients one by one.
    std::string client;
    Channel asking = channel;
    if (verifier) {
        const VerifiedPath verified = verifier->PathOf(
            channel.peerAddress, *path, ValuesOf(request, verifier->Options().originalUriHeader));
        if (!verified.path) {
            return {Refused(verified.status, verified.reason), nullptr};
        }
        index = PlaceIndex(verified.path->path);
        client = verifier->ClientAddress(
            channel.peerAddress, ValuesOf(request, verifier->Options().clientAddressHeader));
        asking.peerAddress = client;
    }
    ConnectionAuth& auth = verifier ? asked : connection;
    const Place& place = verifier ? verifying[index] : places[index];
    if (!place.authenticate) {
        return Public(request, target, channel, place);
    }
    std::optional<std::string_view> header;
    for (const auto& field : request) {
        if (field.name() != http::field::authorization) {
            continue;
        }
        if (header) {
            return {Refused(400, "more than one Authorization header"), nullptr};
        }
        header = View(field.value());
    }
    if (header && header->size() > options.maxAuthorization) {
        Reply reply = Refused(431, "Authorization header too large");
        reply.close = true;
        return {std::move(reply), nullptr};
    }
    const Authorization authorization = ReadAuthorization(header);
    const InboundAuth& inbound = channel.tls ? place.secured : place.plain;
    switch (authorization.kind) {
        case Authorization::Kind::None:
            return Serve(request, target, inbound.WithoutCredentials(auth), channel, place);
        case Authorization::Kind::Malformed:
            return {Refused(400, "malformed Authorization header"), nullptr};
        case Authorization::Kind::Other:
            auth = {};
            return {ReplyOf(inbound.Challenge("unsupported scheme")), nullptr};
        case Authorization::Kind::Negotiate:
            return Negotiate(request, target, authorization.token, auth, channel, place);
        case Authorization::Kind::Basic:
            return Basic(request, target, authorization.token, auth, asking, place);
    }
    return {Refused(500, "unreachable"), nullptr};
}

std::optional<Outcome> RequestHandler::Misplaced(const Outcome& outcome, const Channel& channel,
                                                 const Place& place) const {
    if (!outcome.identity || outcome.identity->scheme == "Basic") {
        return std::nullopt;
    }
    const Mechanism used = outcome.identity->mechanism;
    const bool taken =
        place.mechanisms == AllowedMechanisms::Negotiate ||
        (place.mechanisms == AllowedMechanisms::KerberosOnly && used == Mechanism::Kerberos) ||
        (place.mechanisms == AllowedMechanisms::NtlmOnly && used == Mechanism::Ntlm);
    if (taken) {
        return std::nullopt;
    }
    const InboundAuth& inbound = channel.tls ? place.secured : place.plain;
    Outcome refused = inbound.Challenge("this path takes another mechanism");
    refused.refused = true;
    return refused;
}

Decision RequestHandler::Negotiate(const Request& request, const std::string& target,
                                   std::string_view token, ConnectionAuth& connection,
                                   const Channel& channel, const Place& place) const {
    const InboundAuth& inbound = channel.tls ? place.secured : place.plain;
    // A verifier's leg runs here always: a task would hand its exchange back to the connection.
    if (!options.acceptOnWorkers || place.verifies) {
        // A Kerberos or NTLM leg is CPU work alone (the acceptor never asks the KDC).
        Outcome outcome = inbound.Negotiate(token, connection, *channel.acceptor, channel.bindings);
        if (place.verifies && connection.exchange) {
            // The client's next leg reaches another exchange: the front server asks anew for
            // it, on any of its connections. So NTLM cannot sign in through a front server.
            outcome = inbound.Challenge(
                "a Negotiate exchange of more than one leg (NTLM) cannot pass a front server");
        }
        return Serve(request, target, std::move(outcome), channel, place);
    }
    auto task = std::make_unique<Task>();
    task->connection = std::move(connection);
    task->tookConnection = true;
    connection = {};
    const bool wantsHtml = WantsHtml(request);
    std::optional<ForwardRequest> forward;
    if (place.upstream != nullptr) {
        forward = ForwardOf(request, target, channel);
    }
    task->work = [this, &inbound, &place, tls = channel.tls, token = std::string(token),
                  config = *channel.acceptor,
                  bindings =
                      std::vector<std::uint8_t>(channel.bindings.begin(), channel.bindings.end()),
                  wantsHtml, forward = std::move(forward)](Task& running) mutable {
        const Outcome outcome = inbound.Negotiate(token, running.connection, config, bindings);
        if (!outcome.identity) {
            return ReplyOf(outcome);
        }
        Channel channel;
        channel.tls = tls;
        if (const std::optional<Outcome> refused = Misplaced(outcome, channel, place)) {
            return ReplyOf(*refused);
        }
        if (std::optional<Reply> forbidden = Forbidden(outcome, place)) {
            return std::move(*forbidden);
        }
        return forward ? Forwarded(outcome, std::move(*forward), nullptr, running, place)
                       : Served(outcome, wantsHtml);
    };
    return {std::nullopt, std::move(task)};
}

Decision RequestHandler::Basic(const Request& request, const std::string& target,
                               std::string_view token, ConnectionAuth& connection,
                               const Channel& channel, const Place& place) const {
    // Credentials of another scheme end the connection's exchange and binding.
    connection = {};
    const InboundAuth& inbound = channel.tls ? place.secured : place.plain;
    if (!inbound.Settings().basicAllowed) {
        return {ReplyOf(inbound.BasicRefusedHere()), nullptr};
    }
    std::optional<BasicCredentials> credentials;
    try {
        credentials = BasicCredentials::FromHeader(token);
    } catch (const EncodingError&) {
        return {Refused(400, "Basic credentials are not UTF-8"), nullptr};
    } catch (const FormatError&) {
        return {Refused(400, "Basic credentials are not base64 of user:password"), nullptr};
    }
    // One key per account as the logon will see it, so that spelling the name otherwise buys
    // no further guesses.
    auto admission =
        throttle.Admit(LogonAccount(credentials->Domain(), credentials->User(), machine),
                       channel.peerAddress, BasicThrottle::Clock::now());
    if (admission.busy) {
        return {std::nullopt, nullptr, true};
    }
    if (admission.wait > BasicThrottle::Clock::duration::zero()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(admission.wait).count();
        Reply reply = Refused(429, "too many failed Basic logons; try again later");
        reply.headers.emplace_back("Retry-After", std::to_string(seconds));
        reply.scheme = "Basic";
        return {std::move(reply), nullptr};
    }
    auto task = std::make_unique<Task>();
    task->logon = true;
    task->trusted = admission.knownGood;
    const bool wantsHtml = WantsHtml(request);
    std::optional<ForwardRequest> forward;
    if (place.upstream != nullptr) {
        forward = ForwardOf(request, target, channel);
    }
    // Shared, since std::function copies: still one object, wiped when the last owner goes. The
    // attempt holds its place in the guessing budget until the check ends, or until the task
    // goes unrun.
    task->work = [this, &inbound, &place,
                  credentials = std::make_shared<BasicCredentials>(std::move(*credentials)),
                  attempt = std::make_shared<BasicThrottle::Attempt>(std::move(admission.attempt)),
                  wantsHtml, forward = std::move(forward)](Task& running) mutable {
        BasicLogon logon;
        const Result check = logon.Check(*credentials);
        if (check.status == Status::LogonRefused) {
            attempt->Failed(BasicThrottle::Clock::now());
        } else if (check.Succeeded()) {
            attempt->Succeeded(BasicThrottle::Clock::now());
        }
        attempt.reset();
        const Outcome outcome = inbound.BasicChecked(check);
        if (!outcome.identity) {
            Reply reply = ReplyOf(outcome);
            reply.scheme = "Basic";
            return reply;
        }
        if (std::optional<Reply> forbidden = Forbidden(outcome, place)) {
            return std::move(*forbidden);
        }
        if (place.verifies) {
            return Verified(outcome, place);
        }
        return forward ? Forwarded(outcome, std::move(*forward), credentials.get(), running, place)
                       : Served(outcome, wantsHtml);
    };
    return {std::nullopt, std::move(task)};
}

Decision RequestHandler::Serve(const Request& request, const std::string& target, Outcome outcome,
                               const Channel& channel, const Place& place) const {
    if (!outcome.identity) {
        return {ReplyOf(outcome), nullptr};
    }
    if (std::optional<Outcome> refused = Misplaced(outcome, channel, place)) {
        return {ReplyOf(*refused), nullptr};
    }
    if (std::optional<Reply> forbidden = Forbidden(outcome, place)) {
        return {std::move(*forbidden), nullptr};
    }
    if (place.verifies) {
        return {Verified(outcome, place), nullptr};
    }
    if (place.upstream == nullptr) {
        return {Served(outcome, WantsHtml(request)), nullptr};
    }
    auto task = std::make_unique<Task>();
    task->work = [this, &place, outcome = std::move(outcome),
                  forward = ForwardOf(request, target, channel)](Task& running) mutable {
        return Forwarded(outcome, std::move(forward), nullptr, running, place);
    };
    return {std::nullopt, std::move(task)};
}

Decision RequestHandler::Public(const Request& request, const std::string& target,
                                const Channel& channel, const Place& place) const {
    if (place.upstream == nullptr) {
        Reply reply;
        reply.status = 200;
        reply.body = "no sign-in here\n";
        if (place.verifies) {
            // Nobody, told as empty identity headers: a front server that copies them then
            // replaces a client's own copies instead of passing them on.
            for (const std::string* name :
                 {&place.identityHeader, &place.mechanismHeader, &place.groupsHeader}) {
                if (!name->empty()) {
                    reply.headers.emplace_back(*name, "");
                }
            }
        }
        return {std::move(reply), nullptr};
    }
    auto task = std::make_unique<Task>();
    task->work = [this, &place,
                  forward = ForwardOf(request, target, channel)](Task& running) mutable {
        Reply reply;
        reply.status = 200;
        return Relayed(std::move(reply), std::move(forward), nullptr, running, place);
    };
    return {std::nullopt, std::move(task)};
}

std::optional<Reply> RequestHandler::Forbidden(const Outcome& outcome, const Place& place) const {
    const Identity& identity = *outcome.identity;
    if (Allows(place.allow, identity)) {
        return std::nullopt;
    }
    // Who was refused, for the access record; the exchange's last token is not sent, as the
    // client is not to go on.
    Reply reply = ReplyOf(outcome);
    reply.headers.clear();
    reply.mutual = false;
    reply.status = 403;
    const std::string who =
        identity.domain.empty() ? identity.user : identity.user + "@" + identity.domain;
    reply.refusal = "not allowed here: " + who + " is in none of this path's allow lists";
    reply.body = "403 Forbidden: signed in, but not allowed here\n";
    return reply;
}

Reply RequestHandler::Served(const Outcome& outcome, bool wantsHtml) const {
    Reply reply = ReplyOf(outcome);
    const std::string record = Describe(*outcome.identity);
    if (wantsHtml) {
        reply.body = Page(*outcome.identity, record);
        reply.contentType = "text/html; charset=utf-8";
    } else {
        reply.body = record;
    }
    return reply;
}

// The front server copies these headers onto the request it forwards, and passes the final
// Negotiate token (WWW-Authenticate) back to its client. A check of who may reach the place
// belongs before the identity is told, here as in Forwarded: its 403 is then the front server's
// answer, which it passes on.
Reply RequestHandler::Verified(const Outcome& outcome, const Place& place) const {
    std::optional<HeaderList> told =
        IdentityHeaders(*outcome.identity, place.identityHeader, place.mechanismHeader,
                        place.groupsHeader, options.groupNames.get());
    if (!told) {
        return Refused(403, "the user name cannot be told to the front server");
    }
    Reply reply = ReplyOf(outcome);
    for (auto& header : *told) {
        reply.headers.push_back(std::move(header));
    }
    return reply;
}

Reply RequestHandler::Forwarded(const Outcome& outcome, ForwardRequest forward,
                                const BasicCredentials* chain, Task& task,
                                const Place& place) const {
    std::optional<HeaderList> told =
        IdentityHeaders(*outcome.identity, place.identityHeader, place.mechanismHeader,
                        place.groupsHeader, options.groupNames.get());
    if (!told) {
        return Refused(403, "the user name cannot be told to the upstream");
    }
    for (auto& header : *told) {
        forward.headers.push_back(std::move(header));
    }
    return Relayed(ReplyOf(outcome), std::move(forward), chain, task, place);
}

Reply RequestHandler::Relayed(Reply reply, ForwardRequest forward, const BasicCredentials* chain,
                              Task& task, const Place& place) const {
    forward.body = std::move(task.body);
    forward.stream = std::move(task.bodyStream);
    // The session answers the client of an abandoned task itself; the request never leaves.
    if (task.Abandoned()) {
        reply.status = 503;
        return reply;
    }
    UpstreamAnswer answer =
        place.upstream->Forward(forward, chain, [&task] { return task.PassKdc(); });
    if (answer.abandoned) {
        reply.status = 503;
        return reply;
    }
    if (!answer.detail.empty()) {
        if (answer.category == StatusCategory::NoAuthorityReachable) {
            // The KDC, not the upstream, failed: a passing outage, worth a retry.
            Reply unavailable = Unavailable("the authentication service cannot be reached");
            unavailable.scheme = reply.scheme;
            unavailable.user = reply.user;
            unavailable.domain = reply.domain;
            return unavailable;
        }
        reply.status = 502;
        reply.refusal = "upstream failure: " + answer.detail;
        reply.body = reply.refusal + "\n";
        return reply;
    }
    if (answer.httpStatus == 401 && options.upstreamNegotiate) {
        reply.status = 502;
        reply.refusal = "the upstream refused this host's credentials";
        reply.upstreamStatus = answer.httpStatus;
        reply.body = reply.refusal + "\n";
        return reply;
    }
    reply.status = answer.httpStatus;
    reply.upstreamStatus = answer.httpStatus;
    reply.contentType.clear();
    for (auto& header : answer.headers) {
        reply.headers.push_back(std::move(header));
    }
    reply.body = std::move(answer.body);
    return reply;
}

}  // namespace negauth::proxy

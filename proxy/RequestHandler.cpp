#include "proxy/RequestHandler.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <negauth/BasicLogon.h>
#include <negauth/Errors.h>
#include "proxy/HopByHop.h"
#include "proxy/LogonAccount.h"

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

// The request as the upstream gets it: end-to-end headers only, the client's credentials never,
// and none of the headers by which this host tells the upstream who and where the client is,
// in any case or number of copies: the upstream trusts those, so only this host may set them.
ForwardRequest ForwardOf(const Request& request, const Channel& channel, const Options& options) {
    ForwardRequest forward;
    forward.method = std::string(View(request.method_string()));
    forward.target = std::string(View(request.target()));
    std::vector<std::string_view> connection;
    for (const auto& field : request) {
        if (field.name() == http::field::connection) {
            connection.push_back(View(field.value()));
        }
    }
    const HopByHop hopByHop(connection);
    const std::string_view ours[] = {options.identityHeader, options.mechanismHeader,
                                     "X-Forwarded-For",      "X-Forwarded-Proto",
                                     "X-Forwarded-Host",     "Forwarded"};
    const auto isOurs = [&ours](std::string_view name) {
        return std::any_of(std::begin(ours), std::end(ours), [name](std::string_view other) {
            return !other.empty() && EqualsIgnoringCase(name, other);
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
                               BasicThrottle& throttle)
    : options(options),
      upstream(upstream),
      throttle(throttle),
      machine(ThisMachine()),
      plain(InboundSettings{options.realm, options.allowBasicOverHttp, options.boundKerberos,
                            options.boundNtlm}),
      secured(InboundSettings{options.realm, true, options.boundKerberos, options.boundNtlm}) {}

const InboundAuth& RequestHandler::InboundFor(const Channel& channel) const {
    return channel.tls ? secured : plain;
}

Decision RequestHandler::Handle(const Request& request, ConnectionAuth& connection,
                                const Channel& channel) const {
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
    const InboundAuth& inbound = InboundFor(channel);
    switch (authorization.kind) {
        case Authorization::Kind::None:
            return Serve(request, inbound.WithoutCredentials(connection), channel);
        case Authorization::Kind::Malformed:
            return {Refused(400, "malformed Authorization header"), nullptr};
        case Authorization::Kind::Other:
            connection = {};
            return {ReplyOf(inbound.Challenge("unsupported scheme")), nullptr};
        case Authorization::Kind::Negotiate:
            return Negotiate(request, authorization.token, connection, channel);
        case Authorization::Kind::Basic:
            return Basic(request, authorization.token, connection, channel);
    }
    return {Refused(500, "unreachable"), nullptr};
}

Decision RequestHandler::Negotiate(const Request& request, std::string_view token,
                                   ConnectionAuth& connection, const Channel& channel) const {
    const InboundAuth& inbound = InboundFor(channel);
    if (!options.acceptOnWorkers) {
        // A Kerberos or NTLM leg is CPU work alone (the acceptor never asks the KDC).
        return Serve(request,
                     inbound.Negotiate(token, connection, *channel.acceptor, channel.bindings),
                     channel);
    }
    auto task = std::make_unique<Task>();
    task->connection = std::move(connection);
    task->tookConnection = true;
    connection = {};
    const bool wantsHtml = WantsHtml(request);
    std::optional<ForwardRequest> forward;
    if (upstream) {
        forward = ForwardOf(request, channel, options);
    }
    task->work = [this, &inbound, token = std::string(token), config = *channel.acceptor,
                  bindings =
                      std::vector<std::uint8_t>(channel.bindings.begin(), channel.bindings.end()),
                  wantsHtml, forward = std::move(forward)](Task& running) mutable {
        const Outcome outcome = inbound.Negotiate(token, running.connection, config, bindings);
        if (!outcome.identity) {
            return ReplyOf(outcome);
        }
        return forward ? Forwarded(outcome, std::move(*forward), nullptr, running)
                       : Served(outcome, wantsHtml);
    };
    return {std::nullopt, std::move(task)};
}

Decision RequestHandler::Basic(const Request& request, std::string_view token,
                               ConnectionAuth& connection, const Channel& channel) const {
    // Credentials of another scheme end the connection's exchange and binding.
    connection = {};
    const InboundAuth& inbound = InboundFor(channel);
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
    if (upstream) {
        forward = ForwardOf(request, channel, options);
    }
    // Shared, since std::function copies: still one object, wiped when the last owner goes. The
    // attempt holds its place in the guessing budget until the check ends, or until the task
    // goes unrun.
    task->work = [this, &inbound,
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
        return forward ? Forwarded(outcome, std::move(*forward), credentials.get(), running)
                       : Served(outcome, wantsHtml);
    };
    return {std::nullopt, std::move(task)};
}

Decision RequestHandler::Serve(const Request& request, Outcome outcome,
                               const Channel& channel) const {
    if (!outcome.identity) {
        return {ReplyOf(outcome), nullptr};
    }
    if (!upstream) {
        return {Served(outcome, WantsHtml(request)), nullptr};
    }
    auto task = std::make_unique<Task>();
    task->work = [this, outcome = std::move(outcome),
                  forward = ForwardOf(request, channel, options)](Task& running) mutable {
        return Forwarded(outcome, std::move(forward), nullptr, running);
    };
    return {std::nullopt, std::move(task)};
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

Reply RequestHandler::Forwarded(const Outcome& outcome, ForwardRequest forward,
                                const BasicCredentials* chain, Task& task) const {
    Reply reply = ReplyOf(outcome);
    const Identity& identity = *outcome.identity;
    const std::string who =
        identity.domain.empty() ? identity.user : identity.user + "@" + identity.domain;
    if (!FitsAHeader(who)) {
        return Refused(403, "the user name cannot be told to the upstream");
    }
    if (!options.identityHeader.empty()) {
        forward.headers.emplace_back(options.identityHeader, who);
    }
    if (!options.mechanismHeader.empty()) {
        forward.headers.emplace_back(options.mechanismHeader, MechanismName(identity));
    }
    forward.body = std::move(task.body);
    forward.stream = std::move(task.bodyStream);
    // The session answers the client of an abandoned task itself; the request never leaves.
    if (task.Abandoned()) {
        reply.status = 503;
        return reply;
    }
    UpstreamAnswer answer = upstream->Forward(forward, chain, [&task] { return task.PassKdc(); });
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

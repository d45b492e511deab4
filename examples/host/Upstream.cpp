#include "host/Upstream.h"

#include <httplib.h>

#include <cstdio>
#include <string_view>

#include <negauth/Initiator.h>

namespace negauth::demo {
namespace {

// Legs a Negotiate exchange may take before the host gives up on a misbehaving upstream.
constexpr int kMaxLegs = 6;

// The token of a "Negotiate <token>" challenge; empty when the header has none.
std::string ChallengeToken(const httplib::Response& response) {
    const std::string header = response.get_header_value("WWW-Authenticate");
    constexpr std::string_view kScheme = "Negotiate ";
    if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) {
        return {};
    }
    return header.substr(kScheme.size());
}

bool Continues(const Result& step) {
    return step.status == Status::ContinueNeeded || step.status == Status::CompleteAndContinue;
}

// The security status when the platform gave one, else what the library decided.
std::string Why(const Result& step) {
    if (step.nativeStatus == 0) {
        return "initiator status " + std::string(ToString(step.status));
    }
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(step.nativeStatus));
    return "initiator status " + std::string(status);
}

}  // namespace

Upstream::Upstream(std::string host, int port, std::string servicePrincipal)
    : host(std::move(host)), port(port), target(std::move(servicePrincipal)) {}

UpstreamAnswer Upstream::Get(const std::string& path,
                             const std::optional<BasicCredentials>& chain) const {
    InitiatorOptions options;
    options.target = target;
    Initiator initiator =
        chain ? Initiator(chain->Domain(), chain->User(), chain->Password(), options)
              : Initiator(options);
    // Every leg must travel on one connection: NTLM authenticates the connection.
    httplib::Client client(host, port);
    client.set_keep_alive(true);
    return Exchange(initiator, client, path);
}

UpstreamAnswer Upstream::Exchange(Initiator& initiator, httplib::Client& client,
                                  const std::string& path) {
    UpstreamAnswer answer;
    Result step = initiator.Step();
    for (int leg = 0; leg < kMaxLegs; ++leg) {
        if (!Continues(step) && !step.Succeeded()) {
            answer.detail = Why(step);
            break;
        }
        httplib::Headers headers;
        if (!step.replyToken.empty()) {
            headers.emplace("Authorization", "Negotiate " + step.replyToken);
        }
        const httplib::Result result = client.Get(path, headers);
        if (!result) {
            answer.detail = "upstream unreachable";
            break;
        }
        const std::string challenge = ChallengeToken(*result);
        if (result->status == 401 && !challenge.empty() && Continues(step)) {
            step = initiator.Step(challenge);
            continue;
        }
        if (result->status == 200 && !challenge.empty() && Continues(step)) {
            // The server's last token completes (and with Kerberos, proves) the exchange.
            step = initiator.Step(challenge);
            if (!step.Succeeded()) {
                answer.detail = "upstream's final token refused: " + Why(step);
                break;
            }
        }
        answer.httpStatus = result->status;
        answer.body = result->body;
        break;
    }
    return answer;
}

}  // namespace negauth::demo

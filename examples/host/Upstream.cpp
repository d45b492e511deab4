#include "host/Upstream.h"

#include <httplib.h>

#include <cstdio>
#include <memory>

#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/Status.h>
#include "host/Utf.h"

namespace negauth::demo {
namespace {

// Legs a Negotiate exchange may take before the host gives up on a misbehaving upstream.
constexpr int kMaxLegs = 6;

std::string Hex(std::int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string Narrow(const std::u16string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// The token of a "Negotiate <token>" challenge, absent when the header has none.
Text ChallengeToken(const httplib::Response& response) {
    const std::string header = response.get_header_value("WWW-Authenticate");
    constexpr std::string_view kScheme = "Negotiate ";
    if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) {
        return std::nullopt;
    }
    return std::u16string(header.begin() + kScheme.size(), header.end());
}

bool Continues(std::int32_t status) {
    return status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

}  // namespace

Upstream::Upstream(std::string host, int port, Text servicePrincipal)
    : host(std::move(host)), port(port) {
    if (servicePrincipal && !servicePrincipal->empty()) {
        target = std::move(servicePrincipal);
    }
}

UpstreamAnswer Upstream::Get(const std::string& path,
                             const std::optional<BasicCredentials>& chain) const {
    std::unique_ptr<ChainedNegotiateAuthenticatorWrapper> initiator;
    if (chain) {
        Text password = chain->password;
        initiator = std::make_unique<ChainedNegotiateAuthenticatorWrapper>(
            Text(chain->domain), Text(chain->user), password, target);
        Wipe(*password);
    } else {
        initiator =
            std::make_unique<ChainedNegotiateAuthenticatorWrapper>(std::intptr_t{0}, target);
    }
    // Every leg must travel on one connection: NTLM authenticates the connection.
    httplib::Client client(host, port);
    client.set_keep_alive(true);

    UpstreamAnswer answer;
    try {
        answer = Exchange(*initiator, client, path);
    } catch (const std::exception&) {
        answer.detail = "upstream sent a token the initiator could not use";
    }
    initiator->Dispose();
    return answer;
}

UpstreamAnswer Upstream::Exchange(ChainedNegotiateAuthenticatorWrapper& initiator,
                                  httplib::Client& client, const std::string& path) {
    UpstreamAnswer answer;
    Text token;
    std::int32_t status = initiator.ProcessToken(std::nullopt, token);
    for (int leg = 0; leg < kMaxLegs; ++leg) {
        if (!Continues(status) && status != SEC_E_OK) {
            answer.detail = "initiator status " + Hex(status);
            break;
        }
        httplib::Headers headers;
        if (token && !token->empty()) {
            headers.emplace("Authorization", "Negotiate " + Narrow(*token));
        }
        const httplib::Result result = client.Get(path, headers);
        if (!result) {
            answer.detail = "upstream unreachable";
            break;
        }
        const Text challenge = ChallengeToken(*result);
        if (result->status == 401 && challenge && Continues(status)) {
            status = initiator.ProcessToken(challenge, token);
            continue;
        }
        if (result->status == 200 && challenge && Continues(status)) {
            // The server's last token completes (and with Kerberos, proves) the exchange.
            status = initiator.ProcessToken(challenge, token);
            if (status != SEC_E_OK) {
                answer.detail = "upstream's final token refused: " + Hex(status);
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

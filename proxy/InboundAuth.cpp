#include "proxy/InboundAuth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <negauth/AuthHeader.h>

namespace negauth::proxy {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The first token of a SPNEGO exchange is an InitialContextToken ([APPLICATION 0], tag 0x60);
// later ones are NegTokenResp. A first token on a connection that has an exchange under way
// means the client started over. In base64 a first byte 0x60 is 'Y' and then a character for
// six bits whose top two are zero ('A' to 'P').
bool StartsAnExchange(std::string_view tokenText) {
    return tokenText.size() >= 2 && tokenText[0] == 'Y' && tokenText[1] >= 'A' &&
           tokenText[1] <= 'P';
}

// Who the result names, with the SIDs and lifetime it reports.
Identity IdentityOf(std::string scheme, const Result& result) {
    Identity identity;
    identity.scheme = std::move(scheme);
    identity.user = result.user;
    identity.domain = result.domain;
    identity.mechanism = result.mechanism;
    identity.userSid = result.userSid;
    identity.groups.reserve(result.groups.size());
    for (const GroupSid& group : result.groups) {
        // A deny-only group (SE_GROUP_USE_FOR_DENY_ONLY, as a restricted Windows token carries
        // it) may only ever refuse: it must not let its member in through an allow list.
        constexpr std::uint32_t kUseForDenyOnly = 0x10;
        if ((group.attributes & kUseForDenyOnly) == 0) {
            identity.groups.push_back(group.sid);
        }
    }
    identity.expiry = result.expiry;
    return identity;
}

Outcome Refusal(int httpStatus, std::string reason) {
    Outcome outcome;
    outcome.httpStatus = httpStatus;
    outcome.reason = std::move(reason);
    outcome.refused = true;
    return outcome;
}

std::string Why(const Result& result) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(result.nativeStatus));
    return std::string(ToString(result.status)) + " (" + status + ")";
}

}  // namespace

Authorization ReadAuthorization(std::optional<std::string_view> header) {
    if (!header) {
        return {};
    }
    // Credentials are a scheme and one token68 (RFC 9110); a scheme alone is none.
    const std::optional<AuthHeaderValue> value = ParseAuthHeader(*header);
    if (!value || value->token68.empty()) {
        return {Authorization::Kind::Malformed, {}};
    }
    if (EqualsIgnoringCase(value->scheme, "Negotiate")) {
        return {Authorization::Kind::Negotiate, value->token68};
    }
    if (EqualsIgnoringCase(value->scheme, "Basic")) {
        return {Authorization::Kind::Basic, value->token68};
    }
    return {Authorization::Kind::Other, value->token68};
}

InboundAuth::InboundAuth(InboundSettings settings) : settings(std::move(settings)) {
    challenges.push_back("Negotiate");
    if (this->settings.basicAllowed) {
        challenges.push_back("Basic realm=\"" + this->settings.basicRealm +
                             "\", charset=\"UTF-8\"");
    }
}

Outcome InboundAuth::Challenge(std::string reason) const {
    Outcome outcome = Refusal(401, std::move(reason));
    outcome.wwwAuthenticate = challenges;
    return outcome;
}

Outcome InboundAuth::WithoutCredentials(const ConnectionAuth& connection) const {
    if (!connection.bound) {
        Outcome challenge = Challenge("credentials required");
        challenge.refused = false;
        return challenge;
    }
    Outcome outcome;
    outcome.httpStatus = 200;
    outcome.identity = connection.bound;
    outcome.bound = true;
    return outcome;
}

Outcome InboundAuth::Negotiate(std::string_view token, ConnectionAuth& connection,
                               const std::shared_ptr<const AcceptorConfig>& config,
                               std::span<const std::uint8_t> channelBindings) const {
    // New credentials replace whatever the connection was bound to.
    connection.bound.reset();
    if (!connection.exchange || StartsAnExchange(token)) {
        connection.exchange.emplace(
            config, std::vector<std::uint8_t>(channelBindings.begin(), channelBindings.end()));
    }
    Result step = connection.exchange->Step(token);
    if (step.status == Status::InvalidTokenText || step.status == Status::InvalidText) {
        connection.exchange.reset();
        return Refusal(400, "Negotiate token is not base64");
    }
    if (step.ContinueNeeded()) {
        Outcome outcome = Refusal(401, "Negotiate exchange continues");
        outcome.refused = false;
        outcome.wwwAuthenticate = {"Negotiate " + step.replyToken};
        return outcome;
    }
    connection.exchange.reset();
    if (!step.Succeeded()) {
        return Refused(step, "Negotiate refused: " + Why(step));
    }
    // An exchange that completed without naming anyone (an account that cannot be looked up)
    // authenticates nobody: serving it would sign in a blank user.
    if (step.user.empty()) {
        return Refusal(403, "the exchange completed without a user name");
    }
    Outcome outcome;
    outcome.httpStatus = 200;
    if (!step.replyToken.empty()) {
        outcome.wwwAuthenticate = {"Negotiate " + step.replyToken};
        outcome.mutual = true;
    }
    outcome.identity = IdentityOf("Negotiate", step);
    const bool binds =
        step.mechanism == Mechanism::Ntlm ? settings.boundNtlm : settings.boundKerberos;
    if (binds) {
        connection.bound = outcome.identity;
    }
    return outcome;
}

Outcome InboundAuth::BasicChecked(const Result& check) const {
    if (!check.Succeeded()) {
        if (check.status == Status::InvalidText) {
            return Refusal(400, "Basic credentials are not UTF-8");
        }
        return Refused(check,
                       "Basic credentials refused (" + std::to_string(check.nativeStatus) + ")");
    }
    if (check.user.empty()) {
        return Refusal(403, "the logon completed without a user name");
    }
    Outcome outcome;
    outcome.httpStatus = 200;
    outcome.identity = IdentityOf("Basic", check);
    outcome.identity->mechanism = Mechanism::None;
    return outcome;
}

Outcome InboundAuth::Refused(const Result& result, std::string reason) const {
    switch (result.detail.category) {
        case StatusCategory::MalformedToken:
            return Refusal(400, std::move(reason));
        case StatusCategory::NoAuthorityReachable:  // the KDC, the logon service, the replay store
        case StatusCategory::OutOfMemory: {
            Outcome outcome = Refusal(503, std::move(reason));
            outcome.retryAfter = 5;
            return outcome;
        }
        case StatusCategory::Internal:
            return Refusal(500, std::move(reason));
        default:
            // Refused credentials, a replayed or skewed token, one for another service: the
            // client may try again, with other credentials or another mechanism.
            return Challenge(std::move(reason));
    }
}

Outcome InboundAuth::BasicRefusedHere() const {
    return Refusal(403, "Basic credentials are refused over plain HTTP; use HTTPS");
}

}  // namespace negauth::proxy

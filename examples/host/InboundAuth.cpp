#include "host/InboundAuth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <negauth/Base64.h>
#include <negauth/BasicLogon.h>
#include <negauth/Errors.h>
#include <negauth/Status.h>
#include "host/Utf.h"

namespace negauth::demo {
namespace {

// A header token is ASCII by its grammar; anything else will fail base64 decoding.
std::u16string Widen(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

std::string Narrow(const std::u16string& ascii) {
    std::string out;
    out.reserve(ascii.size());
    for (const char16_t c : ascii) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string Hex(std::int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The first token of a SPNEGO exchange is an InitialContextToken ([APPLICATION 0], tag 0x60);
// later ones are NegTokenResp. Seeing a first token on a connection that has an exchange under
// way means the client started over.
bool StartsAnExchange(const std::vector<std::uint8_t>& token) {
    return !token.empty() && token[0] == 0x60;
}

Outcome Refusal(int httpStatus, std::string reason) {
    Outcome outcome;
    outcome.httpStatus = httpStatus;
    outcome.reason = std::move(reason);
    return outcome;
}

}  // namespace

InboundAuth::InboundAuth(std::string basicRealm)
    : basicChallenge("Basic realm=\"" + basicRealm + "\", charset=\"UTF-8\"") {}

Outcome InboundAuth::Challenge(std::string reason) const {
    Outcome outcome = Refusal(401, std::move(reason));
    outcome.wwwAuthenticate = {"Negotiate", basicChallenge};
    return outcome;
}

Outcome InboundAuth::Authenticate(const std::optional<std::string>& authorization,
                                  ConnectionState& connection) const {
    if (!authorization) {
        return Challenge("credentials required");
    }
    const std::string& header = *authorization;
    const auto schemeEnd = header.find(' ');
    const std::string scheme = header.substr(0, schemeEnd);
    const auto tokenStart = schemeEnd == std::string::npos
                                ? std::string::npos
                                : header.find_first_not_of(' ', schemeEnd);
    if (tokenStart == std::string::npos) {
        return Refusal(400, "malformed Authorization header");
    }
    const auto tokenEnd = header.find_last_not_of(' ');
    const std::string token = header.substr(tokenStart, tokenEnd - tokenStart + 1);
    // Credentials are one token68: white space inside is not a single token.
    if (token.find_first_of(" \t") != std::string::npos) {
        return Refusal(400, "malformed Authorization header");
    }
    if (EqualsIgnoringCase(scheme, "Negotiate")) {
        return Negotiate(token, connection);
    }
    if (EqualsIgnoringCase(scheme, "Basic")) {
        return Basic(token);
    }
    return Challenge("unsupported scheme");
}

Outcome InboundAuth::Negotiate(const std::string& token, ConnectionState& connection) const {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = DecodeBase64(Widen(token));
    } catch (const FormatError&) {
        return Refusal(400, "Negotiate token is not base64");
    }
    if (!connection.exchange || StartsAnExchange(bytes)) {
        connection.exchange = std::make_unique<NegotiateAuthenticator>();
    }
    Text reply;
    Text user;
    Text domain;
    std::int32_t status = 0;
    try {
        status = connection.exchange->ProcessAuthInfo(std::span<const std::uint8_t>(bytes), reply,
                                                      user, domain);
    } catch (const std::exception&) {
        connection.exchange.reset();
        return Challenge("Negotiate exchange failed");
    }
    if (status == SEC_I_CONTINUE_NEEDED) {
        Outcome outcome = Refusal(401, "Negotiate exchange continues");
        outcome.wwwAuthenticate = {"Negotiate " + Narrow(reply.value_or(u""))};
        return outcome;
    }
    connection.exchange.reset();
    if (status != SEC_E_OK) {
        return Challenge("Negotiate refused with status " + Hex(status));
    }
    Outcome outcome;
    outcome.httpStatus = 200;
    if (reply && !reply->empty()) {
        outcome.wwwAuthenticate = {"Negotiate " + Narrow(*reply)};
    }
    outcome.identity =
        Identity{"Negotiate", Utf16ToUtf8(user.value_or(u"")), Utf16ToUtf8(domain.value_or(u""))};
    return outcome;
}

Outcome InboundAuth::Basic(const std::string& token) const {
    std::optional<BasicCredentials> credentials;
    try {
        credentials = BasicCredentials::FromHeader(token);
    } catch (const EncodingError&) {
        return Refusal(400, "Basic credentials are not UTF-8");
    } catch (const FormatError&) {
        return Refusal(400, "Basic credentials are not base64 of user:password");
    }
    BasicLogon check;
    const Result result = check.Check(*credentials);
    if (!result.Succeeded()) {
        return Challenge("Basic credentials refused (" + std::to_string(result.nativeStatus) + ")");
    }
    Outcome outcome;
    outcome.httpStatus = 200;
    outcome.identity = Identity{"Basic", result.user, result.domain};
    outcome.basic = std::move(credentials);
    return outcome;
}

}  // namespace negauth::demo

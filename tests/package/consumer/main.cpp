// A host of the installed library, built once through find_package(negauth) and once through
// pkg-config: the headers compile, the symbols link, and the library runs.
#include <cstdint>
#include <cstdio>

#include <negauth/Base64.h>
#include <negauth/BasicAuthenticator.h>
#include <negauth/ChainedNegotiateAuthenticator.h>
#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/Errors.h>
#include <negauth/NegotiateAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include <negauth/StatusDetail.h>
#include <negauth/Text.h>

int main() {
    const std::uint8_t bytes[] = {'n', 'e', 'g'};
    if (negauth::EncodeBase64(bytes) != u"bmVn") {
        std::puts("base64 differs");
        return 1;
    }
    // An empty password is refused before any logon, so no PAM service is needed.
    negauth::BasicAuthenticator basic;
    std::int32_t lastError = 0;
    if (basic.ProcessAuthInfo(u"", u"someone", u"", lastError) != 0 ||
        lastError != negauth::NEGAUTH_BASIC_NO_ERROR) {
        std::puts("the Basic check differs");
        return 2;
    }
    if (negauth::Describe(basic.LastStatusDetail()).empty()) {
        std::puts("the detail is empty");
        return 3;
    }
    try {
        (void)negauth::DecodeBase64(u"not base64");
        std::puts("malformed base64 was accepted");
        return 4;
    } catch (const negauth::FormatError&) {
        // The error's type information crosses from the library into the host.
    }
    negauth::ChainedNegotiateAuthenticatorWrapper initiator(u"TEST", u"alice", u"secret");
    initiator.Dispose();
    std::puts("ok");
    return 0;
}

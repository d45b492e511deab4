// A host of the installed library, built once through find_package(negauth) and once through
// pkg-config: the headers compile, the symbols link, and the library runs.
#include <cstdint>
#include <cstdio>

#include "auth/Base64.h"
#include "auth/BasicAuthenticator.h"
#include "auth/ChainedNegotiateAuthenticator.h"
#include "auth/NegotiateAuthenticator.h"
#include "platform/posix/NativeStatus.h"

int main() {
    const std::uint8_t bytes[] = {'n', 'e', 'g'};
    if (negauth::EncodeBase64(bytes) != u"bmVn") {
        std::puts("base64 differs");
        return 1;
    }
    // An empty password is refused before any logon, so no PAM service is needed.
    negauth::BasicAuthenticator basic;
    std::int32_t lastError = 0;
    if (basic.ProcessAuthInfo(u"", u"someone", u"", lastError) != 0 || lastError != -2) {
        std::puts("the Basic check differs");
        return 2;
    }
    negauth::ChainedNegotiateAuthenticatorWrapper initiator(u"TEST", u"alice", u"secret");
    initiator.Dispose();
    (void)negauth::platform::posix::GetLastNativeStatus();
    std::puts("ok");
    return 0;
}

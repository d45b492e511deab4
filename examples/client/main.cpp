// negauth-demo-client: fetches a page from a server that demands Negotiate, authenticating with
// the library's own initiator: explicit credentials when given, else the default identity (the
// Kerberos ticket cache, or gss-ntlmssp's user file). With the server's service name (--spn
// HTTP/host) the exchange is Kerberos and the server must prove who it is; without, NTLM.
//
//   negauth-demo-client HOST:PORT PATH [--spn SPN] [--domain D] [--user U]
//                       [--password-env VARIABLE]
//
// The password is read from an environment variable, never from the command line, where any
// user of the machine could see it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/Upstream.h"
#include "host/Utf.h"

int main(int argc, char** argv) {
    using namespace negauth::demo;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: negauth-demo-client HOST:PORT PATH [--spn SPN] [--domain D] "
                     "[--user U] [--password-env VARIABLE]\n");
        return 2;
    }
    const std::string address = argv[1];
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "negauth-demo-client: HOST:PORT expected\n");
        return 2;
    }
    std::optional<BasicCredentials> credentials;
    negauth::Text servicePrincipal;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--spn") {
            servicePrincipal = Utf8ToUtf16(value);
            if (!servicePrincipal) {
                std::fprintf(stderr, "negauth-demo-client: --spn is not UTF-8\n");
                return 2;
            }
            continue;
        }
        if (flag == "--password-env") {
            const char* secret = std::getenv(value.c_str());
            value = secret != nullptr ? secret : "";
        }
        if (!credentials) {
            credentials.emplace();
        }
        std::optional<std::u16string> text = Utf8ToUtf16(value);
        Wipe(value);
        if (!text) {
            std::fprintf(stderr, "negauth-demo-client: %s is not UTF-8\n", flag.c_str());
            return 2;
        }
        if (flag == "--domain") {
            credentials->domain = *text;
        } else if (flag == "--user") {
            credentials->user = *text;
        } else if (flag == "--password-env") {
            credentials->password = *text;
            Wipe(*text);
        } else {
            std::fprintf(stderr, "negauth-demo-client: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    const Upstream server(address.substr(0, colon), std::atoi(address.c_str() + colon + 1),
                          servicePrincipal);
    const UpstreamAnswer answer = server.Get(argv[2], credentials);
    std::printf("status=%d\n", answer.httpStatus);
    if (!answer.detail.empty()) {
        std::printf("failure: %s\n", answer.detail.c_str());
    }
    std::fputs(answer.body.c_str(), stdout);
    return answer.httpStatus == 200 ? 0 : 1;
}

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
#include <optional>
#include <string>

#include <negauth/Utf8.h>
#include "proxy/Upstream.h"

int main(int argc, char** argv) {
    using namespace negauth::proxy;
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
    std::string servicePrincipal;
    std::optional<std::string> domain;
    std::optional<std::string> user;
    std::optional<std::string> password;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--spn") {
            servicePrincipal = value;
        } else if (flag == "--domain") {
            domain = value;
        } else if (flag == "--user") {
            user = value;
        } else if (flag == "--password-env") {
            const char* secret = std::getenv(value.c_str());
            password = secret != nullptr ? secret : "";
        } else {
            std::fprintf(stderr, "negauth-demo-client: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    // Texts that are not UTF-8 are the initiator's to refuse.
    std::optional<negauth::BasicCredentials> credentials;
    if (domain || user || password) {
        credentials.emplace(domain.value_or(""), user.value_or(""), password.value_or(""));
    }
    if (password) {
        negauth::Wipe(*password);
    }
    UpstreamSettings settings;
    settings.host = address.substr(0, colon);
    settings.port = address.substr(colon + 1);
    settings.servicePrincipal = servicePrincipal;
    settings.negotiate = true;
    const Upstream server(settings);
    ForwardRequest request;
    request.target = argv[2];
    const UpstreamAnswer answer = server.Forward(request, credentials ? &*credentials : nullptr);
    std::printf("status=%d\n", answer.httpStatus);
    if (!answer.detail.empty()) {
        std::printf("failure: %s\n", answer.detail.c_str());
    }
    std::fputs(answer.body.c_str(), stdout);
    return answer.httpStatus == 200 ? 0 : 1;
}

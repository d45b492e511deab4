// The README's quick start: a web server that signs its clients in with Kerberos, its keytab and
// service given on the command line. UTF-8 throughout; no environment variable, no UTF-16.
//   negauth-quickstart KEYTAB SERVICE   e.g. /etc/http.keytab HTTP/www.example.com@EXAMPLE.COM
#include <httplib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <negauth/Acceptor.h>
#include <negauth/AuthHeader.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: negauth-quickstart KEYTAB SERVICE\n");
        return 2;
    }
    negauth::AcceptorOptions options;
    options.keytab = argv[1];
    options.servicePrincipal = argv[2];
    options.mechanisms = negauth::AllowedMechanisms::KerberosOnly;
    // Fails here, with the reason, when the keytab holds no key for the service.
    const negauth::AcceptorConfig::Created created = negauth::AcceptorConfig::Create(options);
    if (created.config == nullptr) {
        std::fprintf(stderr, "%s\n", negauth::Describe(created.result).c_str());
        return 1;
    }

    httplib::Server server;
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string header = request.get_header_value("Authorization");
        // "Negotiate <token>", the scheme in any case.
        const std::optional<std::string_view> token = negauth::TokenOf(header, "Negotiate");
        if (token && !token->empty()) {
            // Kerberos completes in one leg, so one Acceptor per request will do; NTLM would
            // keep it for the connection's next request.
            negauth::Acceptor exchange(created.config);
            const negauth::Result result = exchange.Step(*token);
            if (!result.replyToken.empty()) {
                response.set_header("WWW-Authenticate", "Negotiate " + result.replyToken);
            }
            if (result.Succeeded()) {
                response.set_content("Hello, " + result.user + "@" + result.domain + "\n",
                                     "text/plain; charset=utf-8");
                return;
            }
            std::fprintf(stderr, "refused: %s\n", negauth::Describe(result).c_str());
        }
        response.status = 401;
        response.set_header("WWW-Authenticate", "Negotiate");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

// The README's quick start client: fetches a page from a server that demands Negotiate, as the
// calling user (its Kerberos tickets), and takes the page only once the server proved who it is.
//   negauth-quickstart-client HOST PORT   e.g. www.example.com 80
#include <httplib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <negauth/AuthHeader.h>
#include <negauth/Initiator.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: negauth-quickstart-client HOST PORT\n");
        return 2;
    }
    const std::string host = argv[1];
    negauth::InitiatorOptions options;
    options.target = "HTTP@" + host;  // with a target, Ok means the server proved who it is
    options.mechanisms = negauth::AllowedMechanisms::KerberosOnly;  // never falls back to NTLM
    negauth::Initiator initiator(options);  // or (domain, user, password, options)

    httplib::Client client(host, std::stoi(argv[2]));
    negauth::Result step = initiator.Step();  // the first leg has no server token
    while (step.ContinueNeeded()) {
        const httplib::Result response =
            client.Get("/", {{"Authorization", "Negotiate " + step.replyToken}});
        if (!response) {
            std::fprintf(stderr, "no answer from %s\n", host.c_str());
            return 1;
        }
        const std::string header = response->get_header_value("WWW-Authenticate");
        // An answer without the server's token proves nothing: that step is NoServerToken.
        step = initiator.Step(negauth::TokenOf(header, "Negotiate").value_or(""));
        if (step.Succeeded()) {
            std::fputs(response->body.c_str(), stdout);
            return response->status == 200 ? 0 : 1;
        }
    }
    std::fprintf(stderr, "not signed in: %s\n", negauth::Describe(step).c_str());
    return 1;
}

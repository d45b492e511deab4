// negauth-wine-peer DIR: the native side of the Windows tests under Wine. Wine's security
// packages run over the system's i386 Kerberos libraries, but nothing cross-built can start a
// KDC or check a token with GSS-API, so this program does both for them: it starts the tests'
// throwaway realm and serves a raw GSS-API peer on 127.0.0.1, one exchange per connection.
//
// Once ready it writes DIR/env (NAME=value lines: the realm's variables, NEGAUTH_REALM_CCACHE,
// the path of alice's ticket cache, and NEGAUTH_PEER_PORT) and runs until SIGTERM or SIGINT, or
// for at most an hour should nobody stop it. The protocol, one line each way, tokens in base64:
//   initiate            -> "token B64": a SPNEGO Kerberos token from alice's cache for
//                          HTTP/localhost, asking for mutual authentication
//   reply B64           -> "complete" once that reply proves the service to the initiator,
//                          "continue B64", or "refused MESSAGE"
//   accept B64          -> a leg of the keytab's acceptor: "accepted B64 PRINCIPAL", "continue B64"
//                          or "refused MESSAGE"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <negauth/Base64.h>
#include "harness/GssClient.h"
#include "harness/GssContext.h"
#include "harness/TestRealm.h"
#include "harness/Tokens.h"

namespace {

using negauth::harness::Bytes;
using negauth::harness::DescribeGss;
using negauth::harness::GssClient;
using negauth::harness::GssContext;
using negauth::harness::TestRealm;

constexpr int kLifetimeSeconds = 3600;
constexpr std::size_t kLongestLine = 64 * 1024;

std::string Base64(const Bytes& bytes) {
    const std::u16string text = negauth::EncodeBase64(bytes);
    return std::string(text.begin(), text.end());
}

Bytes FromBase64(const std::string& text) {
    return negauth::DecodeBase64(std::u16string(text.begin(), text.end()));
}

// One connection: lines in, lines out; closed at the end of its scope.
class Connection {
public:
    explicit Connection(int socket) : socket_(socket) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(socket_); }

    std::optional<std::string> ReadLine() {
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            if (pending_.size() > kLongestLine) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t got = read(socket_, chunk, sizeof chunk);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void WriteLine(std::string line) {
        line += '\n';
        for (std::size_t sent = 0; sent < line.size();) {
            const ssize_t wrote = write(socket_, line.data() + sent, line.size() - sent);
            if (wrote <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(wrote);
        }
    }

private:
    int socket_;
    std::string pending_;
};

// The acceptor with the keytab's credential, as a server without the library would run it.
class Acceptor {
public:
    // "accepted B64 PRINCIPAL", "continue B64" or "refused MESSAGE".
    std::string Step(const Bytes& token) {
        gss_buffer_desc input = {token.size(), const_cast<std::uint8_t*>(token.data())};
        gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
        gss_name_t peer = GSS_C_NO_NAME;
        OM_uint32 minor = 0;
        const OM_uint32 major = gss_accept_sec_context(&minor, context_.out(), GSS_C_NO_CREDENTIAL,
                                                       &input, GSS_C_NO_CHANNEL_BINDINGS, &peer,
                                                       nullptr, &output, nullptr, nullptr, nullptr);
        const auto* bytes = static_cast<const std::uint8_t*>(output.value);
        const Bytes reply(bytes, bytes + output.length);
        OM_uint32 ignored = 0;
        gss_release_buffer(&ignored, &output);
        std::string answer;
        if (GSS_ERROR(major)) {
            answer = "refused " + DescribeGss(major, minor);
        } else if ((major & GSS_S_CONTINUE_NEEDED) != 0) {
            answer = "continue " + Base64(reply);
        } else {
            gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
            gss_display_name(&ignored, peer, &name, nullptr);
            std::string principal(static_cast<const char*>(name.value), name.length);
            // gss-ntlmssp counts the name's terminating NUL.
            while (!principal.empty() && principal.back() == '\0') {
                principal.pop_back();
            }
            answer = "accepted " + Base64(reply) + " " + principal;
            gss_release_buffer(&ignored, &name);
        }
        if (peer != GSS_C_NO_NAME) {
            gss_release_name(&ignored, &peer);
        }
        return answer;
    }

private:
    GssContext context_;
};

void Serve(int socket) {
    Connection connection(socket);
    std::optional<GssClient> initiator;
    Acceptor acceptor;
    while (const auto line = connection.ReadLine()) {
        const auto space = line->find(' ');
        const std::string verb = line->substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line->substr(space + 1);
        try {
            if (verb == "initiate") {
                initiator.emplace(GssClient::KerberosFromCache());
                connection.WriteLine("token " + Base64(initiator->Step()));
            } else if (verb == "reply" && initiator) {
                Bytes next;
                if (const auto failure = initiator->TryStep(FromBase64(argument), next)) {
                    connection.WriteLine("refused " + *failure);
                } else if (initiator->Complete()) {
                    connection.WriteLine("complete");
                } else {
                    connection.WriteLine("continue " + Base64(next));
                }
            } else if (verb == "accept") {
                connection.WriteLine(acceptor.Step(FromBase64(argument)));
            } else {
                connection.WriteLine("refused unknown request");
            }
        } catch (const std::exception& e) {
            connection.WriteLine(std::string("refused ") + e.what());
        }
    }
}

// A listening socket on 127.0.0.1 at a port the system picks.
int Listen(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return listener;
}

void WriteEnvironment(const std::filesystem::path& dir, const TestRealm& realm, int port) {
    const std::filesystem::path partial = dir / "env.partial";
    {
        std::ofstream out(partial);
        for (const auto& [name, value] : realm.Variables()) {
            out << name << "=" << value << "\n";
        }
        out << "NEGAUTH_REALM_CCACHE=" << realm.Path("ccache") << "\n";
        out << "NEGAUTH_PEER_PORT=" << port << "\n";
        if (!out) {
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    // Whoever waits for the file sees it whole or not at all.
    std::filesystem::rename(partial, dir / "env");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: negauth-wine-peer DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    try {
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir / "env");
        TestRealm realm;
        int port = 0;
        const int listener = Listen(port);
        // Blocked only now: the KDC must not inherit a mask that would keep it from stopping.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        std::thread([listener] {
            for (;;) {
                const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    std::thread(Serve, connection).detach();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }).detach();
        WriteEnvironment(dir, realm, port);
        alarm(kLifetimeSeconds);
        int signal = 0;
        sigwait(&stop, &signal);
        std::filesystem::remove(dir / "env");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "negauth-wine-peer: %s\n", e.what());
        return 1;
    }
    // The realm is stopped and removed; connections still open end with the process, without
    // the static destructors that their threads might still need.
    std::fflush(nullptr);
    std::_Exit(0);
}

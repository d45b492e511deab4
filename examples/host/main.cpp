// negauth-demo-host: a small HTTP server on 127.0.0.1 that protects every path with Negotiate
// and Basic, and can forward each authenticated request to an upstream server that demands
// Negotiate.
//
//   negauth-demo-host [--port N] [--realm TEXT] [--upstream HOST:PORT [--upstream-spn SPN]]
//                     [--access-log FILE]
//
// Port 0 (the default) picks a free one. The first line on stdout is "listening on HOST:PORT".
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <negauth/NegotiateAuthenticator.h>
#include "host/AccessLog.h"
#include "host/ConnectionPool.h"
#include "host/InboundAuth.h"
#include "host/Upstream.h"

namespace {

using namespace negauth::demo;

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kConnectionThreads = 32;

struct Options {
    int port = 0;
    std::string realm = "negauth demo";
    std::optional<std::pair<std::string, int>> upstream;
    std::string upstreamSpn;
    std::string accessLog;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: negauth-demo-host [--port N] [--realm TEXT] "
                 "[--upstream HOST:PORT [--upstream-spn SPN]] [--access-log FILE]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            Usage();
        }
        const std::string value = argv[++i];
        if (flag == "--port") {
            options.port = std::atoi(value.c_str());
        } else if (flag == "--realm") {
            options.realm = value;
        } else if (flag == "--upstream") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) {
                Usage();
            }
            options.upstream.emplace(value.substr(0, colon), std::atoi(value.c_str() + colon + 1));
        } else if (flag == "--upstream-spn") {
            options.upstreamSpn = value;
        } else if (flag == "--access-log") {
            options.accessLog = value;
        } else {
            Usage();
        }
    }
    if (!options.upstreamSpn.empty() && !options.upstream) {
        Usage();
    }
    return options;
}

std::string Describe(const Identity& identity) {
    return "authenticated user=" + identity.user + " domain=" + identity.domain +
           " scheme=" + identity.scheme + "\n";
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// What a browser shows: who signed in, and the plain record beneath.
std::string Page(const Identity& identity, const std::string& record) {
    const std::string who =
        identity.domain.empty() ? identity.user : identity.user + "@" + identity.domain;
    return "<!doctype html><html><head><title>negauth demo</title></head>"
           "<body style=\"font-family:sans-serif;margin:2em\"><h1>Signed in as " +
           Escaped(who) + "</h1><p>by " + Escaped(identity.scheme) +
           ", through the negauth demo host.</p><pre>" + Escaped(record) + "</pre></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);

    // SIGINT and SIGTERM stop the server from a thread of their own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::int32_t credential = negauth::NegotiateAuthenticator::InitializeAuthenticator();
    if (credential != 0) {
        std::fprintf(stderr,
                     "negauth-demo-host: no acceptor credential (status 0x%08X); Negotiate "
                     "requests will be refused\n",
                     static_cast<unsigned>(credential));
    }

    httplib::Server server;
    server.new_task_queue = [] { return new ConnectionPool(kConnectionThreads); };
    const InboundAuth inbound(options.realm);
    std::optional<Upstream> upstream;
    if (options.upstream) {
        upstream.emplace(options.upstream->first, options.upstream->second, options.upstreamSpn);
    }
    AccessLog accessLog(options.accessLog);

    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::optional<std::string> authorization;
        if (request.has_header("Authorization")) {
            authorization = request.get_header_value("Authorization");
        }
        const Outcome outcome = inbound.Authenticate(authorization, ConnectionPool::Current());
        for (const std::string& challenge : outcome.wwwAuthenticate) {
            response.headers.emplace("WWW-Authenticate", challenge);
        }
        response.status = outcome.httpStatus;
        if (!outcome.identity) {
            response.set_content(outcome.reason + "\n", "text/plain");
            accessLog.Record(request.method, request.path, response.status, "-", "-", "-", false);
            return;
        }
        std::string body = Describe(*outcome.identity);
        if (upstream) {
            const UpstreamAnswer answer = upstream->Get(request.path, outcome.basic);
            // One line: what the upstream said, or why the exchange with it failed.
            body += "upstream status=" + std::to_string(answer.httpStatus) + " " +
                    (answer.detail.empty() ? answer.body : "failure: " + answer.detail + "\n");
            if (answer.httpStatus != 200) {
                response.status = 502;
            }
        }
        if (request.get_header_value("Accept").find("text/html") != std::string::npos) {
            response.set_content(Page(*outcome.identity, body), "text/html; charset=utf-8");
        } else {
            response.set_content(body, "text/plain; charset=utf-8");
        }
        accessLog.Record(request.method, request.path, response.status, outcome.identity->scheme,
                         outcome.identity->user, outcome.identity->domain,
                         !outcome.wwwAuthenticate.empty());
    });

    const int port = options.port == 0
                         ? server.bind_to_any_port(kHost)
                         : (server.bind_to_port(kHost, options.port) ? options.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "negauth-demo-host: cannot listen on %s:%d\n", kHost, options.port);
        return 1;
    }
    std::printf("listening on %s:%d\n", kHost, port);
    std::fflush(stdout);

    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    server.listen_after_bind();
    // The listener can end without a signal (an error); wake the stopper so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}

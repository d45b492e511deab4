// negauth-proxy: an HTTP/1.1 and HTTPS server that protects every path with Negotiate and
// Basic, and can forward each authenticated request to an upstream server that demands
// Negotiate. `negauth-proxy --help` lists the flags.
//
// The first line on stdout is "listening on HOST:PORT", once every worker process listens.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "proxy/Options.h"
#include "proxy/Server.h"

namespace {

using namespace negauth::proxy;

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Serves on `listener` until SIGINT or SIGTERM. `ready`, when not -1, gets one byte once the
// server can take connections.
int Serve(const Options& options, int listener, int ready) {
    try {
        Server server(options, listener);
        if (ready >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = write(ready, &byte, 1);
            close(ready);
        }
        const sigset_t signals = StopSignals();
        std::thread stopper([&] {
            int signal = 0;
            sigwait(&signals, &signal);
            server.Stop();
        });
        server.Run();
        // The server can end without a signal (an error); wake the stopper so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "negauth-proxy: %s\n", error.what());
        return 1;
    }
}

// --workers N: N processes, each with its own listening socket on the port (SO_REUSEPORT),
// its own threads and acceptor credentials. They share the replay store (a file or Redis) or,
// without one, MIT's replay cache through its file; Options refuses the in-process store here.
int ServeWithWorkers(const Options& options, int port) {
    std::vector<pid_t> children;
    int status = 0;
    for (int i = 0; i < options.workers; ++i) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            status = 1;
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            const int listener = OpenListener(options.address, port, options.backlog, true);
            if (listener < 0) {
                std::fprintf(stderr, "negauth-proxy: cannot listen: %s\n", std::strerror(errno));
                _exit(1);
            }
            _exit(Serve(options, listener, ready[1]));
        }
        close(ready[1]);
        char byte = 0;
        const bool started = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (child > 0) {
            children.push_back(child);
        }
        if (!started) {
            status = 1;
            break;
        }
    }
    if (status == 0) {
        std::printf("listening on %s:%d\n", options.address.c_str(), port);
        std::fflush(stdout);
        const sigset_t signals = StopSignals();
        int signal = 0;
        sigwait(&signals, &signal);
    }
    for (const pid_t child : children) {
        kill(child, SIGTERM);
    }
    for (const pid_t child : children) {
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintUsage();
        return 0;
    }
    const Options options = ParseOptions(argc, argv);
    // Blocked before any thread starts, so that only the waiting thread takes them.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const bool workers = options.workers > 1;
    // With workers this socket only holds the port: each worker listens on a socket of its own.
    const int socket =
        OpenListener(options.address, options.port, workers ? 0 : options.backlog, workers);
    if (socket < 0) {
        std::fprintf(stderr, "negauth-proxy: cannot listen on %s:%d: %s\n", options.address.c_str(),
                     options.port, std::strerror(errno));
        return 1;
    }
    const int port = BoundPort(socket);
    if (workers) {
        const int status = ServeWithWorkers(options, port);
        close(socket);
        return status;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return 1;
    }
    std::thread announce([&] {
        char byte = 0;
        if (read(ready[0], &byte, 1) == 1) {
            std::printf("listening on %s:%d\n", options.address.c_str(), port);
            std::fflush(stdout);
        }
        close(ready[0]);
    });
    const int status = Serve(options, socket, ready[1]);
    announce.join();
    return status;
}

// negauth-proxy: an HTTP/1.1 and HTTPS server that protects every path with Negotiate and
// Basic, and can forward each authenticated request to an upstream, telling it who signed in.
// `negauth-proxy --help` lists the flags.
//
// The first line on stdout is "listening on HOST:PORT", once every worker process listens; a
// start-up that cannot serve exits non-zero before it (1; 2 for a command line it cannot read).
// SIGHUP reads the settings, the certificate and the keytab anew for the connections that come
// after; SIGTERM and SIGINT stop accepting, let the requests in flight be answered, and exit 0.
// Under systemd (Type=notify) each of these is told through sd_notify.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proxy/BasicThrottle.h"
#include "proxy/Options.h"
#include "proxy/Server.h"
#include "proxy/SharedThrottleMemory.h"

namespace {

using namespace negauth::proxy;

sigset_t HandledSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// The next of the handled signals, or 0 after `timeout` ms without one.
int NextSignal(long timeout) {
    const sigset_t signals = HandledSignals();
    const timespec wait{timeout / 1000, (timeout % 1000) * 1'000'000};
    const int signal = sigtimedwait(&signals, nullptr, &wait);
    return signal < 0 ? 0 : signal;
}

std::string Where(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

struct Endpoint {
    std::string address;
    int port = 0;
};

void Announce(const std::vector<Endpoint>& endpoints) {
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        std::printf("%s on %s\n", i == 0 ? "listening" : "also listening",
                    Where(endpoints[i].address, endpoints[i].port).c_str());
    }
}

void Reload(Server& server, int argc, char** argv) {
    sd_notify(0, "RELOADING=1");
    try {
        server.Reload(ParseOptions(argc, argv));
        std::fprintf(stderr, "negauth-proxy: settings reloaded\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "negauth-proxy: reload refused, the settings in force stay: %s\n",
                     error.what());
    }
    sd_notify(0, "READY=1");
}

// Serves on `listener` until SIGINT or SIGTERM has drained it. `ready`, when not -1, gets one
// byte once the server can take connections (a worker tells its parent); else this process
// announces itself.
int Serve(int argc, char** argv, const Options& options, const std::vector<int>& listeners,
          const std::vector<Endpoint>& endpoints, int ready,
          std::shared_ptr<ThrottleMemory> limits = nullptr) {
    int status = -1;
    if (options.statusPort >= 0) {
        status = OpenListener(options.statusAddress, options.statusPort, 64, false);
        if (status < 0) {
            std::fprintf(stderr, "negauth-proxy: cannot listen on %s for the status: %s\n",
                         options.statusAddress.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::optional<Server> server;
    try {
        server.emplace(options, listeners, status, std::move(limits));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "negauth-proxy: %s\n", error.what());
        return 1;
    }
    if (ready >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(ready, &byte, 1);
        close(ready);
    } else {
        Announce(endpoints);
        if (status >= 0) {
            std::printf("status on %s\n", Where(options.statusAddress, BoundPort(status)).c_str());
        }
        std::fflush(stdout);
        sd_notify(0, "READY=1");
    }
    std::atomic<bool> done{false};
    std::thread signals([&] {
        while (!done.load()) {
            const int signal = NextSignal(200);
            if (signal == SIGHUP) {
                Reload(*server, argc, argv);
            } else if (signal != 0) {
                sd_notify(0, "STOPPING=1");
                server->Drain();
                return;
            }
        }
    });
    server->Run();
    done.store(true);
    signals.join();
    return 0;
}

// One worker process listening on the port; its pid once it serves, or -1 (reaped) if it
// could not start.
pid_t StartWorker(int argc, char** argv, const Options& options,
                  const std::vector<Endpoint>& endpoints,
                  const std::shared_ptr<ThrottleMemory>& limits) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        std::vector<int> listeners;
        for (const Endpoint& endpoint : endpoints) {
            listeners.push_back(
                OpenListener(endpoint.address, endpoint.port, options.backlog, true));
            if (listeners.back() < 0) {
                std::fprintf(stderr, "negauth-proxy: cannot listen: %s\n", std::strerror(errno));
                _exit(1);
            }
        }
        _exit(Serve(argc, argv, options, listeners, endpoints, ready[1], limits));
    }
    close(ready[1]);
    char byte = 0;
    const bool started = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!started && child > 0) {
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
    }
    return started ? child : -1;
}

// --workers N: N processes, each with its own listening socket on the port (SO_REUSEPORT),
// its own threads and acceptor credentials. They share the replay store (a file or Redis) or,
// without one, MIT's replay cache through its file; Options refuses the in-process store here.
// The parent passes SIGHUP and SIGTERM on to them, and supervises them: a worker that ends
// unasked is reaped and started again; when workers keep dying (more restarts than
// kMaxRestarts within kRestartWindow) or one cannot start, the parent stops them all and exits
// with a failure, so that the service manager sees the service down rather than a parent that
// serves nobody. The Basic guessing limit's tables are in memory they all map, so that guesses
// spread over the workers draw on one budget.
int ServeWithWorkers(int argc, char** argv, const Options& options,
                     const std::vector<Endpoint>& endpoints) {
    std::shared_ptr<ThrottleMemory> limits;
    try {
        limits = std::make_shared<SharedThrottleMemory>(
            BasicThrottle::WordsFor(options.basicLimit.tableSize));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "negauth-proxy: %s\n", error.what());
        return 1;
    }
    constexpr int kMaxRestarts = 5;
    constexpr auto kRestartWindow = std::chrono::seconds(30);
    std::vector<pid_t> children;
    bool started = true;
    for (int i = 0; i < options.workers && started; ++i) {
        const pid_t child = StartWorker(argc, argv, options, endpoints, limits);
        started = child > 0;
        if (started) {
            children.push_back(child);
        }
    }
    bool failed = !started;
    if (started) {
        Announce(endpoints);
        std::fflush(stdout);
        sd_notify(0, "READY=1");
        std::deque<std::chrono::steady_clock::time_point> restarts;
        for (;;) {
            const int signal = NextSignal(200);
            if (signal == SIGHUP) {
                for (const pid_t child : children) {
                    kill(child, SIGHUP);
                }
            } else if (signal != 0) {
                sd_notify(0, "STOPPING=1");
                break;
            }
            int status = 0;
            pid_t gone = 0;
            while (!failed && (gone = waitpid(-1, &status, WNOHANG)) > 0) {
                const auto found = std::find(children.begin(), children.end(), gone);
                if (found == children.end()) {
                    continue;
                }
                const auto now = std::chrono::steady_clock::now();
                while (!restarts.empty() && now - restarts.front() > kRestartWindow) {
                    restarts.pop_front();
                }
                if (static_cast<int>(restarts.size()) >= kMaxRestarts) {
                    std::fprintf(stderr,
                                 "negauth-proxy: workers keep ending (%d restarts within %lld s); "
                                 "stopping\n",
                                 kMaxRestarts, static_cast<long long>(kRestartWindow.count()));
                    children.erase(found);
                    failed = true;
                    break;
                }
                restarts.push_back(now);
                std::fprintf(stderr, "negauth-proxy: worker %d ended (%s %d); starting another\n",
                             static_cast<int>(gone), WIFSIGNALED(status) ? "signal" : "status",
                             WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
                *found = StartWorker(argc, argv, options, endpoints, limits);
                if (*found < 0) {
                    std::fprintf(stderr, "negauth-proxy: a worker could not start; stopping\n");
                    children.erase(found);
                    failed = true;
                }
            }
            if (failed) {
                break;
            }
        }
    }
    for (const pid_t child : children) {
        kill(child, SIGTERM);
    }
    bool clean = !failed;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        clean = clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // --check-config takes no value: taken out here, so the rest reads as FLAG VALUE pairs.
    std::vector<char*> arguments(argv, argv + argc);
    const auto check = std::find_if(arguments.begin(), arguments.end(), [](const char* a) {
        return std::strcmp(a, "--check-config") == 0;
    });
    const bool checkOnly = check != arguments.end();
    if (checkOnly) {
        arguments.erase(check);
        argc = static_cast<int>(arguments.size());
        arguments.push_back(nullptr);
        argv = arguments.data();
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("negauth-proxy %s\n", NEGAUTH_PROXY_VERSION);
        return 0;
    }
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "negauth-proxy: %s\n(negauth-proxy --help lists the flags)\n",
                     error.what());
        return 2;
    }
    if (checkOnly) {
        try {
            CheckSettings(options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "negauth-proxy: %s\n", error.what());
            return 1;
        }
        std::printf("configuration OK\n");
        return 0;
    }
    // Blocked before any thread starts, so that only the waiting thread takes them.
    const sigset_t signals = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const bool workers = options.workers > 1;
    // With workers these sockets only hold the ports: each worker listens on sockets of its own.
    std::vector<Endpoint> endpoints = {{options.address, options.port}};
    for (const ListenerOptions& listener : options.moreListeners) {
        endpoints.push_back({listener.address, listener.port});
    }
    std::vector<int> sockets;
    for (Endpoint& endpoint : endpoints) {
        const int socket =
            OpenListener(endpoint.address, endpoint.port, workers ? 0 : options.backlog, workers);
        if (socket < 0) {
            std::fprintf(stderr, "negauth-proxy: cannot listen on %s: %s\n",
                         Where(endpoint.address, endpoint.port).c_str(), std::strerror(errno));
            return 1;
        }
        endpoint.port = BoundPort(socket);
        sockets.push_back(socket);
    }
    if (workers) {
        const int status = ServeWithWorkers(argc, argv, options, endpoints);
        for (const int socket : sockets) {
            close(socket);
        }
        return status;
    }
    return Serve(argc, argv, options, sockets, endpoints, -1);
}

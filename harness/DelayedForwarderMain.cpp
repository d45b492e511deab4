// negauth-delayed-forwarder TARGET_PORT ONE_WAY_MS: the harness's DelayedForwarder as a program,
// for the interop scripts: forwards a free loopback port to 127.0.0.1:TARGET_PORT, every byte
// delayed by ONE_WAY_MS each way; prints "forwarding on PORT" and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "harness/DelayedForwarder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: negauth-delayed-forwarder TARGET_PORT ONE_WAY_MS\n");
        return 2;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // Blocked before the forwarder's thread starts, so that it is this thread that takes them.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    try {
        negauth::harness::DelayedForwarder forwarder(std::atoi(argv[1]),
                                                     std::chrono::milliseconds(std::atoi(argv[2])));
        std::printf("forwarding on %d\n", forwarder.Port());
        std::fflush(stdout);
        int stop = 0;
        sigwait(&stops, &stop);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "negauth-delayed-forwarder: %s\n", error.what());
        return 1;
    }
    return 0;
}

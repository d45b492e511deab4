/*
 * Turns the end of standard input into a SIGTERM, so that one sigwait covers every way of
 * stopping.
 */
#include "harness/StopSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <thread>

namespace negauth::harness {

sigset_t BlockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

void WaitToBeStopped(const sigset_t& stop) {
    // Either way of being told to stop ends the wait.
    std::thread stdinWatch([] {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        // Blocked by the inherited mask here too, the signal stays pending until sigwait takes it.
        kill(getpid(), SIGTERM);
    });
    // Not joined, since its read may still block after a signal ends the wait.
    stdinWatch.detach();
    int signal = 0;
    sigwait(&stop, &signal);
}

}  // namespace negauth::harness

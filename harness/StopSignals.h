// How a services program (the demo's realm, the domain) lives until it is told to stop: by
// SIGTERM or SIGINT, or by its standard input closing, which is how hosts.sh stops it.
#pragma once

#include <signal.h>

namespace negauth::harness {

// Blocks SIGTERM and SIGINT in the calling thread and the threads it starts later. Called once
// the services' own processes run: they must not inherit a mask that would keep them from
// stopping.
sigset_t BlockStopSignals();

// Returns once a stop signal came or standard input was closed.
void WaitToBeStopped(const sigset_t& stop);

}  // namespace negauth::harness

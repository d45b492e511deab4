// TCP on 127.0.0.1 for the fixtures that start a KDC: a free port to give it, and whether it
// listens yet (or still).
#pragma once

namespace negauth::harness {

// A port nothing listens on now; raises when none can be had.
int FreeLoopbackPort();

// Whether a connection to 127.0.0.1:port is accepted.
bool AcceptsOnLoopback(int port);

}  // namespace negauth::harness

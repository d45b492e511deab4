// The end-of-program check that the tests released every handle the backend gave them.
#pragma once

namespace negauth::integration {

// Adds a failure for each kind of backend object still held, beyond the process's acceptor
// credential, which lives until the process ends.
void ExpectNothingHeldButTheProcessCredential();

}  // namespace negauth::integration

// The one call of the seam that runs upwards: a backend's entry point makes it when the operating
// system attaches the library to a process, and the classes' side defines it. The backends thus
// know of the classes' process-wide state only that it starts here.
#pragma once

namespace negauth::platform {

// The library was attached to a process: the process-wide acceptor credential is empty (both
// its words zero). Changes nothing else and raises nothing.
void ProcessAttached() noexcept;

}  // namespace negauth::platform

// What the memory mode samples: a server's resident memory, its worker processes included.
#pragma once

#include <sys/types.h>

namespace negauth::bench::http {

// Resident memory of a process and all its descendants, in KiB (0 when it is gone).
long ResidentKib(pid_t root);

}  // namespace negauth::bench::http

// A server the benchmark starts and stops: a child with the benchmark's environment plus a few
// variables of its own, its output in a log file, stopped with SIGTERM (SIGKILL if it lingers).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace negauth::bench::http {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, const Environment& extra,
                  const std::string& logFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Stop();

private:
    pid_t pid_ = -1;
};

// Resident memory of a process and all its descendants, in KiB (0 when it is gone).
long ResidentKib(pid_t root);

}  // namespace negauth::bench::http

// Running the realm's tools as child processes of a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace negauth::integration {

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs `argv` to its end with `input` on its stdin. The child gets the test's environment
// without LD_PRELOAD and pam_wrapper's variables, which belong to the test process alone.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {});

// A child that runs until Stop() or destruction; its output goes to `logFile`.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& logFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool Running();
    void Stop();

private:
    pid_t pid_ = -1;
};

// The path of a program found on PATH or in the system's sbin folders, which a non-login shell
// may lack.
std::string FindProgram(const std::string& name);

}  // namespace negauth::integration

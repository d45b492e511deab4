// Running the realm's tools as child processes of a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace negauth::harness {

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs `argv` to its end with `input` on its stdin. The child gets the test's environment
// without LD_PRELOAD and pam_wrapper's variables, which belong to the test process alone.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {});

// Variables a child gets on top of (or in place of) the test's.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A child that runs until Stop() or destruction; its output goes to `logFile`.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& logFile,
                      const Environment& extra = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // Sends `signal` (SIGSTOP, SIGCONT...) to the child; after a SIGSTOP, returns once it has
    // stopped (a child already stopped must get SIGCONT first: a second stop is not reported).
    void Signal(int signal);
    // Ends the child, stopped or not, and waits for it: SIGTERM, and SIGKILL if it lingers.
    void Stop();

private:
    pid_t pid_ = -1;
};

// A child the test talks to line by line over its stdin and stdout; stderr goes to the test's.
class InteractiveProcess {
public:
    explicit InteractiveProcess(const std::vector<std::string>& argv);
    ~InteractiveProcess();
    InteractiveProcess(const InteractiveProcess&) = delete;
    InteractiveProcess& operator=(const InteractiveProcess&) = delete;

    void WriteLine(const std::string& line);
    // The next line without its newline; empty once the child has closed its output or has said
    // nothing for 30 seconds.
    std::string ReadLine();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

// The path of a program found on PATH or in the system's sbin folders, which a non-login shell
// may lack.
std::string FindProgram(const std::string& name);

}  // namespace negauth::harness

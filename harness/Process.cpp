#include "harness/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace negauth::harness {
namespace {

bool BelongsToTestProcess(const char* entry) {
    return std::strncmp(entry, "LD_PRELOAD=", 11) == 0 ||
           std::strncmp(entry, "PAM_WRAPPER", 11) == 0;
}

// The test's environment without what belongs to the test process, with `extra` on top.
std::vector<std::string> ChildEnvironment(const Environment& extra = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& variable) {
            const std::string& name = variable.first;
            return std::strncmp(*entry, name.c_str(), name.size()) == 0 &&
                   (*entry)[name.size()] == '=';
        });
        if (!BelongsToTestProcess(*entry) && !replaced) {
            environment.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : extra) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Forks a child whose stdin, stdout and stderr are the given descriptors. The child is stopped
// when the test process ends, even when it ends abruptly (a sanitizer's report, a crash), so
// that no KDC outlives its test.
pid_t Launch(const std::vector<std::string>& argv, int in, int out, const Environment& extra = {}) {
    const std::vector<std::string> variables = ChildEnvironment(extra);
    std::vector<char*> arguments = Pointers(argv);
    std::vector<char*> environment = Pointers(variables);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // SIGINT and SIGTERM may be blocked in the parent; servers expect them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(arguments[0], arguments.data(), environment.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate =
            std::filesystem::path(path.substr(start, end - start)) / name;
        if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    throw std::runtime_error("program not found: " + name);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = Launch(argv, inPipe[0], outPipe[1]);
    close(inPipe[0]);
    close(outPipe[1]);
    // The tools read a few lines at most, so the input fits the pipe before they read it. A
    // child that exits without reading makes the write fail, which its exit code then explains.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t written = 0; written < input.size();) {
        const ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    close(inPipe[1]);
    ProcessResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(outPipe[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& logFile, const Environment& extra) {
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (devNull < 0 || log < 0) {
        throw std::runtime_error("cannot open the log of " + argv[0]);
    }
    pid_ = Launch(argv, devNull, log, extra);
    close(devNull);
    close(log);
}

BackgroundProcess::~BackgroundProcess() {
    Stop();
}

bool BackgroundProcess::Running() {
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void BackgroundProcess::Signal(int signal) {
    if (pid_ < 0 || kill(pid_, signal) != 0 || signal != SIGSTOP) {
        return;
    }
    // kill() returns before the child has stopped: a request sent at once could still be
    // answered. Returns once the kernel reports it stopped (or gone).
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    if (waited == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
        pid_ = -1;
    }
}

void BackgroundProcess::Stop() {
    if (pid_ < 0) {
        return;
    }
    kill(pid_, SIGTERM);
    // A stopped child acts on SIGTERM only once it runs again.
    kill(pid_, SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

InteractiveProcess::InteractiveProcess(const std::vector<std::string>& argv) {
    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> variables = ChildEnvironment();
    std::vector<char*> arguments = Pointers(argv);
    std::vector<char*> environment = Pointers(variables);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        execve(arguments[0], arguments.data(), environment.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    toChild_ = inPipe[1];
    fromChild_ = outPipe[0];
}

InteractiveProcess::~InteractiveProcess() {
    close(toChild_);
    close(fromChild_);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

void InteractiveProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = write(toChild_, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::string InteractiveProcess::ReadLine() {
    for (;;) {
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd ready{fromChild_, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = read(fromChild_, buffer, sizeof buffer);
        if (n <= 0) {
            return {};
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace negauth::harness

/*
 * Starts a server program as a background process and holds the constructor until the program's
 * log names the port it listens on. The program is asked for port 0, so the system picks a free
 * one. The log is read every 20 ms for up to 30 seconds; if the process ends first or that time
 * passes, the constructor throws with the log's text.
 */
#include "bench/http/HostServer.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"

namespace negauth::bench::http {

HostServer::HostServer(const std::string& program, int workers, const std::string& folder,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& launcher, const std::string& address)
    : log_(folder + "/host.log") {
    const std::string replayCache = folder + "/rcache";
    std::filesystem::create_directories(replayCache);
    const std::string& log = log_;
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {program, "--port", "0"});
    if (address != "127.0.0.1") {
        argv.insert(argv.end(), {"--address", address});
    }
    if (workers > 1) {
        argv.insert(argv.end(), {"--workers", std::to_string(workers)});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<harness::BackgroundProcess>(
        argv, log, harness::Environment{{"KRB5RCACHEDIR", replayCache}});
    const std::string announcement = "listening on " + address + ":";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string output = harness::ReadFile(log);
        const std::size_t at = output.find(announcement);
        // The newline must have arrived too: a half-written line could end in "43" of port 43817,
        // and stoi would take it as the whole number.
        if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
            port_ = std::stoi(output.substr(at + announcement.size()));
            return;
        }
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the host did not start:\n" + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool HostServer::HasWorkers(const std::string& program) {
    // Searches the help text alone, so asking does not start a server.
    return harness::RunProcess({program, "--help"}).output.find("--workers") != std::string::npos;
}

}  // namespace negauth::bench::http

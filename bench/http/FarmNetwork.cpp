#include "bench/http/FarmNetwork.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "harness/Process.h"

namespace negauth::bench::http {
namespace {

// The management console's prompt, which ends every answer.
constexpr const char* kPrompt = "$ ";

// One command on a wirefilter's management socket; its answer. Bounded: the socket times out.
class WireConsole {
public:
    explicit WireConsole(const std::string& path) {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) {
            throw std::runtime_error("wirefilter socket path too long: " + path);
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval timeout{2, 0};
        if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const std::string why = std::strerror(errno);
            Close();
            throw std::runtime_error("cannot reach the wirefilter at " + path + ": " + why);
        }
        ReadAnswer();  // the banner
    }
    ~WireConsole() { Close(); }
    WireConsole(const WireConsole&) = delete;
    WireConsole& operator=(const WireConsole&) = delete;

    std::string Command(const std::string& line) {
        const std::string text = line + "\n";
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("the wirefilter closed its console");
        }
        return ReadAnswer();
    }

private:
    std::string ReadAnswer() {
        std::string answer;
        char buffer[1024];
        while (answer.size() < 64 * 1024 &&
               (answer.size() < 2 || answer.compare(answer.size() - 2, 2, kPrompt) != 0)) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                throw std::runtime_error("the wirefilter did not answer on its console");
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    int fd_ = -1;
};

}  // namespace

FarmNetwork::FarmNetwork(std::string prefix, std::string wires)
    : prefix_(std::move(prefix)), wires_(std::move(wires)) {}

std::vector<std::string> FarmNetwork::Launcher(const std::string& name) const {
    return {harness::FindProgram("ip"), "netns", "exec", prefix_ + "-" + name};
}

std::vector<std::string> FarmNetwork::RedisLauncher() const {
    return Launcher("redis");
}

std::vector<std::string> FarmNetwork::HostLauncher(int host) const {
    return Launcher("h" + std::to_string(host));
}

// The addresses farm_rtt.sh gives: 198.18.0.0/15 is set aside for benchmarks, and lives here only
// inside the namespaces it makes.
std::string FarmNetwork::RedisAddress() {
    return "198.18.1.1";
}

std::string FarmNetwork::HostAddress(int host) {
    return "198.18.0." + std::to_string(10 + host);
}

void FarmNetwork::SetRoundTrip(double roundTripMs) const {
    char oneWay[32];
    std::snprintf(oneWay, sizeof oneWay, "%g", roundTripMs / 2);
    for (int host = 1; host <= kHosts; ++host) {
        WireConsole console(wires_ + "/h" + std::to_string(host) + "/mgmt");
        const std::string answer = console.Command(std::string("delay ") + oneWay);
        if (answer.find("1000 Success") == std::string::npos) {
            throw std::runtime_error("the wirefilter of host " + std::to_string(host) +
                                     " refused the delay: " + answer);
        }
    }
}

std::vector<double> FarmNetwork::PingRedis(int host, int count,
                                           std::chrono::milliseconds interval) const {
    std::vector<std::string> argv = HostLauncher(host);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(interval.count()) / 1000);
    argv.insert(argv.end(), {harness::FindProgram("ping"), "-n", "-c", std::to_string(count), "-i",
                             seconds, "-W", "1", RedisAddress()});
    const std::string output = harness::RunProcess(argv).output;
    std::vector<double> times;
    for (std::size_t at = output.find("time="); at != std::string::npos;
         at = output.find("time=", at + 5)) {
        times.push_back(std::strtod(output.c_str() + at + 5, nullptr));
    }
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace negauth::bench::http

/*
 * Sends requests one at a time at a set pace, going round the servers in turn, and records how
 * each was answered. RunPaced opens one blocking connection per server, then loops: it takes a
 * request, has the next connection's Exchange send it and wait for the answer, sorts the status
 * into the result and sleeps until the next start is due. A connection that was lost or closed is
 * opened again at its next turn. Everything runs on the calling thread.
 */
#include "bench/http/PacedClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/http/ResponseParser.h"

namespace negauth::bench::http {
namespace {

using Clock = std::chrono::steady_clock;

// An answer later than this counts as lost: the probe must end even when a server hangs.
constexpr int kAnswerSeconds = 5;

// Owns one blocking socket to one server. A descriptor of -1 means closed, and Exchange then opens
// it anew. It can be moved but not copied, as two owners would close the same descriptor.
class ProbeConnection {
public:
    ProbeConnection(std::string host, int port) : host_(std::move(host)), port_(port) {}
    ~ProbeConnection() { Close(); }
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;
    // Moves happen when the vector in RunPaced grows. The source is left with -1, so that its
    // destructor does not close the socket that now lives here.
    ProbeConnection(ProbeConnection&& other) noexcept
        : host_(std::move(other.host_)), port_(other.port_), fd_(std::exchange(other.fd_, -1)) {}

    bool Open() {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        const int on = 1;
        const timeval timeout{kAnswerSeconds, 0};
        // The checks run in order and stop at the first failure, so no call gets a bad descriptor.
        // The receive timeout makes a silent server end recv with -1, which Exchange treats as a
        // lost connection.
        if (fd_ < 0 || inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            Close();
            return false;
        }
        return true;
    }

    // One request and its answer: the status, or 0 when the connection failed (it is closed).
    int Exchange(const std::string& request) {
        // Opening here falls within the time RunPaced measures, so a reconnect shows up in that
        // request's latency.
        if (fd_ < 0 && !Open()) {
            return 0;
        }
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            Close();
            return 0;
        }
        std::string received;
        char buffer[4096];
        for (;;) {
            const ParsedResponse response = ParseResponse(received);
            if (response.malformed) {
                Close();
                return 0;
            }
            if (response.length > 0) {
                // The status still counts; closing now makes the next Exchange start on a new
                // socket.
                if (response.closes) {
                    Close();
                }
                return response.status;
            }
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                Close();
                return 0;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

private:
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    std::string host_;
    int port_;
    int fd_ = -1;
};

}  // namespace

LoadResult RunPaced(const LoadSettings& settings, const std::vector<std::string>& addresses,
                    RequestSource& requests, std::chrono::microseconds period) {
    std::vector<ProbeConnection> connections;
    for (std::size_t i = 0; i < settings.ports.size(); ++i) {
        // There is no loopback default here: at() throws when there are fewer addresses than
        // ports.
        connections.emplace_back(addresses.at(i), settings.ports[i]);
        if (!connections.back().Open()) {
            throw std::runtime_error("cannot connect to " + connections.back().Host() + ":" +
                                     std::to_string(connections.back().Port()) + ": " +
                                     std::strerror(errno));
        }
    }
    LoadResult result;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + settings.duration;
    Clock::time_point due = start;
    for (std::size_t next = 0; Clock::now() < deadline && !connections.empty(); ++next) {
        const std::string* request = requests.Next();
        if (request == nullptr) {
            result.exhausted = true;
            break;
        }
        const Clock::time_point sent = Clock::now();
        // Three servers get requests 0, 1, 2, then 3, 4, 5, and so on; a failed request uses up
        // its turn as well.
        const int status = connections[next % connections.size()].Exchange(*request);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
        if (status == settings.expectedStatus) {
            ++result.expected;
            result.latencyMicros.push_back(static_cast<std::uint32_t>(took.count()));
        } else if (status != 0) {
            if (result.unexpected++ == 0) {
                result.unexpectedStatus = status;
            }
        } else if (result.failed++ == 0) {
            result.firstFailure = "connection lost or no answer in time";
        }
        // With a period of 10 ms, an answer after 4 ms leaves the next start at 10 ms. An answer
        // after 25 ms moves it to 25 ms, at once, and the one after that to 35 ms at the earliest:
        // missed starts are not made up in a burst.
        due = std::max(due + period, Clock::now());
        std::this_thread::sleep_until(due);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(result.latencyMicros.begin(), result.latencyMicros.end());
    return result;
}

}  // namespace negauth::bench::http

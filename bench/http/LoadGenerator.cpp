/*
 * Drives HTTP servers with a fixed set of connections, each with at most one request in flight,
 * and gathers counts and latencies. RunLoad deals the connections out to a few threads, opens them
 * all, releases the threads together and merges their results after joining them. Within a thread,
 * an epoll loop moves each connection round a cycle: Begin takes a request, Write sends it, Read
 * collects bytes, and Answer judges them and calls Begin again. A broken connection goes through
 * Reopen, which counts the lost request and carries on with a new socket.
 */
#include "bench/http/LoadGenerator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/http/ResponseParser.h"

namespace negauth::bench::http {
namespace {

using Clock = std::chrono::steady_clock;

// One generator thread is enough for a few thousand requests per second per connection; more
// threads would take cores from the servers being measured.
constexpr int kMaxThreads = 4;
// How long after the duration the generator waits for answers still owed before it gives up.
constexpr auto kGrace = std::chrono::seconds(20);
// A server that keeps dropping connections ends the measurement instead of looping on it.
constexpr std::uint64_t kMaxFailuresPerThread = 1000;

// A blocking connect, then non-blocking with Nagle's delay off: a request goes out in one write
// and must not wait for the previous answer's acknowledgement.
int Connect(const std::string& host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        close(fd);
        // inet_pton returns 0 for text that is not an IPv4 address and leaves errno alone, so it
        // is set here for the message that RunLoad builds from it.
        errno = EINVAL;
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

// One slot of the load. The host and port stay for the whole run, while the socket and the
// progress fields start afresh when the slot is reopened. The request is borrowed from the source,
// not owned.
struct Connection {
    std::string host;
    int port = 0;
    int fd = -1;
    const std::string* request = nullptr;  // in flight, or null
    std::size_t sent = 0;
    // Mirrors whether EPOLLOUT is in the socket's epoll mask; WatchWrites relies on it to skip
    // needless system calls.
    bool wantsWrite = false;
    std::string received;
    Clock::time_point started;
};

// The connections of one thread and their epoll set.
class Worker {
public:
    // `servers`: one index into the settings' ports for each of the thread's connections.
    Worker(const LoadSettings& settings, RequestSource& requests,
           const std::vector<std::string>& addresses, const std::vector<std::size_t>& servers)
        : settings_(settings), requests_(requests), connections_(servers.size()) {
        for (std::size_t i = 0; i < servers.size(); ++i) {
            connections_[i].host = addresses.empty() ? "127.0.0.1" : addresses.at(servers[i]);
            connections_[i].port = settings.ports[servers[i]];
        }
    }
    ~Worker() {
        for (Connection& connection : connections_) {
            CloseSocket(connection);
        }
        if (epoll_ >= 0) {
            close(epoll_);
        }
    }

    // Opens every connection; the one that could not be opened, or null.
    const Connection* Connect() {
        // If the epoll set cannot be made, the first connection is reported as the failed one,
        // with errno from epoll_create1.
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (Connection& connection : connections_) {
            if (epoll_ < 0 || !Open(connection)) {
                return &connection;
            }
        }
        return nullptr;
    }

    void Run(Clock::time_point start) {
        deadline_ = start + settings_.duration;
        last_ = start;
        // Set before the first Begin, because Begin may finish a connection at once and count it
        // down. With a source that is already dry this reaches 0 and the loop below never runs.
        active_ = connections_.size();
        for (Connection& connection : connections_) {
            Begin(connection);
        }
        epoll_event events[64];
        while (active_ > 0) {
            // Past the grace period, or after too many failures, what is still open is closed and
            // its requests are counted as lost. The reason given there shows up in the result only
            // if nothing failed earlier.
            if (Clock::now() > deadline_ + kGrace || result_.failed > kMaxFailuresPerThread) {
                for (Connection& connection : connections_) {
                    if (connection.fd >= 0) {
                        Abandon(connection, "no answer in time");
                    }
                }
                break;
            }
            // The 100 ms limit lets the check above run even when no server sends anything. An
            // interrupted wait returns -1, and the loop over the events then does nothing.
            const int ready = epoll_wait(epoll_, events, 64, 100);
            for (int i = 0; i < ready; ++i) {
                Connection& connection = *static_cast<Connection*>(events[i].data.ptr);
                if (connection.fd < 0) {
                    continue;
                }
                if ((events[i].events & EPOLLOUT) != 0) {
                    Write(connection);
                }
                // Write may just have finished this connection, so the descriptor is checked
                // again. If Write reopened it instead, the event belongs to the old socket, and
                // reading the new one just finds nothing yet.
                if (connection.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
                    Read(connection);
                }
            }
        }
        // Measured to the last complete answer, so time spent waiting in vain for others does not
        // lower the rate. Without any answer it is 0, and PerSecond gives 0.
        result_.seconds = std::chrono::duration<double>(last_ - start).count();
    }

    LoadResult& Result() { return result_; }

private:
    bool Open(Connection& connection) {
        // Qualified because the member Connect hides the free function of that name.
        connection.fd = http::Connect(connection.host, connection.port);
        if (connection.fd < 0) {
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &connection;
        // A new socket is registered for reading only, so the flag must go back to false; bytes
        // left from the old socket must not be parsed as part of the next answer.
        connection.wantsWrite = false;
        connection.received.clear();
        // On failure the descriptor stays in the connection, and Finish or the destructor closes
        // it.
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.fd, &event) == 0;
    }

    void CloseSocket(Connection& connection) {
        if (connection.fd >= 0) {
            // Closing also takes the socket out of the epoll set, as no other descriptor refers to
            // it.
            close(connection.fd);
            connection.fd = -1;
        }
    }

    // The connection takes no further requests.
    void Finish(Connection& connection) {
        CloseSocket(connection);
        // Must happen once per connection: Run ends when the count reaches 0.
        --active_;
    }

    // Lost with its request: counted, and the connection is not reopened.
    void Abandon(Connection& connection, const char* why) {
        if (connection.request != nullptr) {
            Fail(why);
            connection.request = nullptr;
        }
        Finish(connection);
    }

    // Starts the connection's next request, or ends it once the time is up or nothing is left.
    void Begin(Connection& connection) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline_) {
            Finish(connection);
            return;
        }
        // Several threads can call this at once on the same source, and the string it returns must
        // stay alive and unchanged until the answer has arrived or the request is lost.
        connection.request = requests_.Next();
        if (connection.request == nullptr) {
            result_.exhausted = true;
            Finish(connection);
            return;
        }
        connection.sent = 0;
        connection.started = now;
        Write(connection);
    }

    void Write(Connection& connection) {
        const std::string& request = *connection.request;
        // Progress is kept in the connection, so a partial send resumes at the right byte. If send
        // takes 500 of 700 bytes, the next call offers the 200 that start at offset 500, perhaps
        // only after an EPOLLOUT event.
        while (connection.sent < request.size()) {
            const ssize_t n = send(connection.fd, request.data() + connection.sent,
                                   request.size() - connection.sent, MSG_NOSIGNAL);
            if (n > 0) {
                connection.sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                WatchWrites(connection, true);
                return;
            }
            Reopen(connection, std::strerror(errno));
            return;
        }
        // Interest in writing must end here: epoll is level-triggered, and an idle socket is
        // nearly always writable, so the loop would spin.
        WatchWrites(connection, false);
    }

    void WatchWrites(Connection& connection, bool on) {
        if (connection.wantsWrite == on) {
            return;
        }
        epoll_event event{};
        event.events = on ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
        event.data.ptr = &connection;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
        connection.wantsWrite = on;
    }

    void Read(Connection& connection) {
        char buffer[16384];
        // Reads until the socket is empty, so that Answer sees all the bytes that have come and
        // can notice a surplus.
        for (;;) {
            const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                connection.received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // The server closed the connection (or it failed): an answer it sent first still
            // counts, and a new connection carries on.
            const std::string why = n < 0                         ? std::strerror(errno)
                                    : connection.received.empty() ? "closed before answering"
                                                                  : "closed while answering";
            // When Answer returns true it has already dealt with the connection, perhaps by giving
            // it a new socket, so only false calls for Reopen here.
            if (!Answer(connection, true)) {
                Reopen(connection, why);
            }
            return;
        }
        Answer(connection, false);
    }

    // Takes a complete answer off the connection, if one is there, and starts the next request
    // (on a new connection when this one is closing); false while the answer is incomplete.
    bool Answer(Connection& connection, bool peerClosed) {
        if (connection.request == nullptr) {
            return false;
        }
        const ParsedResponse response = ParseResponse(connection.received);
        // With one request in flight, the buffer may hold one answer and no more. A 200-byte
        // answer in a buffer of 210 bytes counts as a failure, since the other 10 could be
        // mistaken for the start of the next answer.
        if (response.malformed ||
            (response.length != 0 && response.length != connection.received.size())) {
            // Garbage, or bytes the generator never asked for.
            Reopen(connection,
                   response.malformed ? "malformed answer" : "more bytes than one answer");
            return true;
        }
        if (response.length == 0) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        last_ = now;
        connection.received.clear();
        connection.request = nullptr;
        if (response.status == settings_.expectedStatus) {
            ++result_.expected;
            // Counted from just before the first send, so sending is included. The 32-bit value
            // holds about 71 minutes in microseconds.
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(now - connection.started);
            result_.latencyMicros.push_back(static_cast<std::uint32_t>(micros.count()));
        } else {
            if (result_.unexpected++ == 0) {
                result_.unexpectedStatus = response.status;
            }
        }
        // A close after a complete answer is no failure. It is counted as a reconnect, and the new
        // socket must be open before Begin writes to it.
        if (response.closes || peerClosed) {
            ++result_.reconnects;
            CloseSocket(connection);
            if (!Open(connection)) {
                Fail("cannot reconnect");
                Finish(connection);
                return true;
            }
        }
        Begin(connection);
        return true;
    }

    // The connection broke: its request is lost, and a new connection takes the next one.
    void Reopen(Connection& connection, const std::string& why) {
        if (connection.request != nullptr) {
            Fail(why);
            connection.request = nullptr;
        }
        CloseSocket(connection);
        // Begin, Write and Reopen can call one another in turn when each new socket breaks at
        // once. Each such round counts a lost request, so this limit also bounds the depth of the
        // recursion.
        if (result_.failed > kMaxFailuresPerThread || !Open(connection)) {
            Fail("cannot reconnect");
            Finish(connection);
            return;
        }
        ++result_.reconnects;
        Begin(connection);
    }

    void Fail(const std::string& why) {
        if (result_.failed++ == 0) {
            result_.firstFailure = why;
        }
    }

    const LoadSettings& settings_;
    RequestSource& requests_;
    // Sized in the constructor and never resized: the epoll events carry pointers to its elements.
    std::vector<Connection> connections_;
    int epoll_ = -1;
    // Connections not yet finished.
    std::size_t active_ = 0;
    Clock::time_point deadline_;
    // When the latest complete answer arrived, whatever its status.
    Clock::time_point last_;
    LoadResult result_;
};

}  // namespace

double LoadResult::PercentileMs(double fraction) const {
    if (latencyMicros.empty()) {
        return 0;
    }
    // Nearest rank, which needs latencyMicros sorted. With 10 samples, 0.95 gives ceil(9.5) = 10,
    // so index 9, the slowest; 0.5 gives rank 5, index 4. The clamp turns rank 0, from a fraction
    // of 0, into the first sample.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(latencyMicros.size())));
    const std::size_t at = std::clamp<std::size_t>(rank, 1, latencyMicros.size()) - 1;
    return latencyMicros[at] / 1000.0;
}

std::string LoadResult::Trouble() const {
    std::string text;
    if (failed != 0) {
        text = std::to_string(failed) + " lost (" + firstFailure + ")";
    }
    if (unexpected != 0) {
        // Only the first unexpected status is kept, so with more than one such answer the text
        // allows for others.
        text += (text.empty() ? "" : ", ") + std::to_string(unexpected) + " answered " +
                std::to_string(unexpectedStatus) + (unexpected > 1 ? " or other" : "");
    }
    return text;
}

LoadResult RunLoad(const LoadSettings& settings, RequestSource& requests) {
    return RunLoad(settings, requests, {});
}

LoadResult RunLoad(const LoadSettings& settings, RequestSource& requests,
                   const std::vector<std::string>& addresses) {
    // Worker uses one index for both lists, so a list of addresses must match the ports in length.
    if (settings.ports.empty() ||
        (!addresses.empty() && addresses.size() != settings.ports.size())) {
        throw std::invalid_argument("the load has no server to go to");
    }
    const int threads = std::clamp(settings.connections, 1, kMaxThreads);
    std::vector<std::unique_ptr<Worker>> workers;
    int next = 0;  // the index of the next connection over all threads
    for (int i = 0; i < threads; ++i) {
        // The first threads take the remainder. Ten connections on 4 threads make shares of 3, 3,
        // 2 and 2; with 3 ports, the third thread has connections 6 and 7, which go to ports 0 and
        // 1.
        const int share = settings.connections / threads + (i < settings.connections % threads);
        std::vector<std::size_t> servers;
        for (int c = 0; c < share; ++c, ++next) {
            servers.push_back(static_cast<std::size_t>(next) % settings.ports.size());
        }
        workers.push_back(std::make_unique<Worker>(settings, requests, addresses, servers));
    }
    for (auto& worker : workers) {
        if (const Connection* failed = worker->Connect(); failed != nullptr) {
            throw std::runtime_error("cannot connect to " + failed->host + ":" +
                                     std::to_string(failed->port) + ": " + std::strerror(errno));
        }
    }
    // Every thread starts at the same instant, once every connection is open.
    std::latch go(1);
    Clock::time_point start;
    std::vector<std::thread> running;
    for (auto& worker : workers) {
        running.emplace_back([&go, &start, &worker] {
            go.wait();
            worker->Run(start);
        });
    }
    // Written before count_down, which happens before any wait returns, so each thread reads the
    // finished value without a lock.
    start = Clock::now();
    go.count_down();
    for (std::thread& thread : running) {
        thread.join();
    }
    LoadResult total;
    for (auto& worker : workers) {
        LoadResult& part = worker->Result();
        total.expected += part.expected;
        // Taken while no earlier thread had an unexpected answer, so "first" means first in thread
        // order, not in time. Parts with none, three starting with 401 and two starting with 503
        // give 5 and 401. The failure text below follows the same rule.
        if (total.unexpected == 0) {
            total.unexpectedStatus = part.unexpectedStatus;
        }
        total.unexpected += part.unexpected;
        if (total.failed == 0) {
            total.firstFailure = part.firstFailure;
        }
        total.failed += part.failed;
        total.reconnects += part.reconnects;
        total.exhausted = total.exhausted || part.exhausted;
        // The threads ran side by side, so the longest time counts, not the sum: 1.0 s and 1.2 s
        // give 1.2 s.
        total.seconds = std::max(total.seconds, part.seconds);
        total.latencyMicros.insert(total.latencyMicros.end(), part.latencyMicros.begin(),
                                   part.latencyMicros.end());
    }
    // Each part is in order of arrival, and PercentileMs picks by position.
    std::sort(total.latencyMicros.begin(), total.latencyMicros.end());
    return total;
}

}  // namespace negauth::bench::http

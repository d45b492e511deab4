/*
 * One background thread carries every connection through a single poll loop: it accepts a client,
 * connects to the target port, stamps each chunk it reads with a due time, and writes the chunk
 * out once that time has come. The constructor binds and learns the port before it starts the
 * thread; the destructor raises the stop flag and joins. The delay and the flag are atomics
 * because other threads set them while the loop runs, whereas the connections are local to the
 * loop and need no lock.
 */
#include "harness/DelayedForwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace negauth::harness {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Bytes read from `from`, to be written to `to` at their time.
struct Direction {
    // Plain descriptor numbers, borrowed from the FileDescriptors of the Pair that holds this
    // direction.
    int from;
    int to;
    // In reading order, and only the front is ever examined, so lowering the delay cannot reorder
    // the stream: a chunk due at 100 ms holds back a later one due at 30 ms.
    std::deque<std::pair<Clock::time_point, std::string>> due;
    // Nothing more will be read from `from`; chunks already queued still go out.
    bool closed = false;
};

struct Pair {
    FileDescriptor client;
    FileDescriptor server;
    Direction up;
    Direction down;
};

}  // namespace

DelayedForwarder::DelayedForwarder(int targetPort, std::chrono::milliseconds oneWay)
    : targetPort_(targetPort), delay_(oneWay.count()) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose a free one, which getsockname then reports.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the delayed forwarder cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since Run uses the listener at once.
    thread_ = std::thread([this] { Run(); });
}

DelayedForwarder::~DelayedForwarder() {
    // Run looks at the flag once a round, and its poll waits about 20 ms at most.
    stopping_ = true;
    thread_.join();
}

void DelayedForwarder::Run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        // Deliver what is due; drop pairs whose both sides are done.
        Clock::time_point next = now + std::chrono::milliseconds(20);
        for (auto& pair : pairs) {
            for (Direction* direction : {&pair->up, &pair->down}) {
                while (!direction->due.empty() && direction->due.front().first <= now) {
                    const std::string& bytes = direction->due.front().second;
                    // Loopback buffers are large; a short write is treated as the end.
                    if (::send(direction->to, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(bytes.size())) {
                        direction->closed = true;
                    }
                    direction->due.pop_front();
                }
                // The end of the stream is passed on only after the queued bytes, and for this
                // direction alone, so the other can go on.
                if (direction->closed && direction->due.empty()) {
                    ::shutdown(direction->to, SHUT_WR);
                }
                if (!direction->due.empty() && direction->due.front().first < next) {
                    next = direction->due.front().first;
                }
            }
        }
        std::erase_if(pairs, [](const auto& pair) {
            return pair->up.closed && pair->down.closed && pair->up.due.empty() &&
                   pair->down.due.empty();
        });

        std::vector<pollfd> entries{{listener_.get(), POLLIN, 0}};
        for (const auto& pair : pairs) {
            // A closed direction keeps its slot, since poll ignores a descriptor of -1: pair i
            // must stay at entries 1 + 2i and 2 + 2i.
            entries.push_back({pair->up.closed ? -1 : pair->up.from, POLLIN, 0});
            entries.push_back({pair->down.closed ? -1 : pair->down.from, POLLIN, 0});
        }
        // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the chunk is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        if (::poll(entries.data(), entries.size(), wait < 0 ? 0 : static_cast<int>(wait)) <= 0) {
            continue;
        }
        const Clock::time_point read = Clock::now();
        // A changed delay applies to chunks read from now on; queued ones keep their time.
        const auto delay = std::chrono::milliseconds(delay_.load());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            for (const auto& [direction, entry] :
                 {std::pair{&pairs[i]->up, entries[1 + 2 * i]},
                  std::pair{&pairs[i]->down, entries[2 + 2 * i]}}) {
                // A hangup or an error also sets revents, and recv then reports it as the end.
                if (entry.revents == 0) {
                    continue;
                }
                char buffer[65536];
                const ssize_t got = ::recv(direction->from, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    direction->closed = true;
                } else {
                    direction->due.emplace_back(read + delay,
                                                std::string(buffer, static_cast<std::size_t>(got)));
                }
            }
        }
        // Accepted after the reads, because a new pair has no entries in this round's poll.
        if (entries[0].revents != 0) {
            FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            FileDescriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in target = Loopback(targetPort_);
            if (client && server &&
                ::connect(server.get(), reinterpret_cast<const sockaddr*>(&target),
                          sizeof target) == 0) {
                // Without this, Nagle's algorithm could add waits of its own to the chosen delay.
                const int on = 1;
                ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                auto pair = std::make_unique<Pair>();
                pair->up = {client.get(), server.get(), {}, false};
                pair->down = {server.get(), client.get(), {}, false};
                pair->client = std::move(client);
                pair->server = std::move(server);
                pairs.push_back(std::move(pair));
            }
        }
    }
}

}  // namespace negauth::harness

#include "replay/RedisReplayStore.h"

#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace negauth::replay {
namespace {

// Idle connections kept for later exchanges; more exist only while more exchanges ask at once.
constexpr std::size_t kIdleLimit = 32;

std::string ErrorText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

int MillisecondsLeft(RedisReplayStore::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - RedisReplayStore::Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on `socket` until the deadline; false (with `why`) on timeout or failure.
bool Await(int socket, short events, RedisReplayStore::Clock::time_point deadline,
           std::string& why) {
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            why = "the replay store did not answer in time";
            return false;
        }
        if (errno != EINTR) {
            why = ErrorText("waiting for the replay store", errno);
            return false;
        }
    }
}

// An idle connection the server has closed (it restarted, or dropped idle clients) reads as
// ready: it has nothing to say between commands.
bool StillOpen(int socket) {
    pollfd entry{socket, POLLIN, 0};
    return poll(&entry, 1, 0) == 0;
}

bool SendAll(int socket, const char* bytes, std::size_t size,
             RedisReplayStore::Clock::time_point deadline, std::string& why) {
    while (size > 0) {
        // MSG_NOSIGNAL: a closed connection is an error here, never a SIGPIPE for the host.
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Await(socket, POLLOUT, deadline, why)) {
                return false;
            }
            continue;
        }
        why = ErrorText("sending to the replay store", errno);
        return false;
    }
    return true;
}

struct ReaderDeleter {
    void operator()(redisReader* reader) const { redisReaderFree(reader); }
};
struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// The one reply to the command just sent; null (with `why`) when none came whole in time.
Reply ReceiveReply(int socket, RedisReplayStore::Clock::time_point deadline, std::string& why) {
    const std::unique_ptr<redisReader, ReaderDeleter> reader(redisReaderCreate());
    if (reader == nullptr) {
        throw std::bad_alloc();
    }
    char buffer[512];
    for (;;) {
        void* parsed = nullptr;
        if (redisReaderGetReply(reader.get(), &parsed) != REDIS_OK) {
            why = "the replay store's answer is not Redis's protocol";
            return nullptr;
        }
        if (parsed != nullptr) {
            return Reply(static_cast<redisReply*>(parsed));
        }
        const ssize_t received = recv(socket, buffer, sizeof buffer, 0);
        if (received > 0) {
            if (redisReaderFeed(reader.get(), buffer, static_cast<std::size_t>(received)) !=
                REDIS_OK) {
                throw std::bad_alloc();
            }
            continue;
        }
        if (received == 0) {
            why = "the replay store closed the connection";
            return nullptr;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            why = ErrorText("reading from the replay store", errno);
            return nullptr;
        }
        if (!Await(socket, POLLIN, deadline, why)) {
            return nullptr;
        }
    }
}

}  // namespace

bool RedisEndpoint::Parse(const std::string& text, RedisEndpoint& endpoint, std::string& why) {
    std::string_view rest = text;
    RedisEndpoint read;
    constexpr std::string_view kScheme = "redis://";
    if (rest.starts_with(kScheme)) {
        rest.remove_prefix(kScheme.size());
        if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
            read.prefix = std::string(rest.substr(slash + 1));
            read.hasPrefix = !read.prefix.empty();
            rest = rest.substr(0, slash);
        }
    } else if (rest.find("://") != std::string_view::npos) {
        why = "the replay store's URL is not a redis:// one";
        return false;
    }
    std::string_view host = rest;
    std::string_view port;
    bool hasPort = false;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "the replay store's address has an unclosed '['";
            return false;
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                why = "the replay store's address has text after its ']'";
                return false;
            }
            port = after.substr(1);
            hasPort = true;
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        hasPort = true;
    }
    if (host.empty()) {
        why = "the replay store's address names no host";
        return false;
    }
    if (hasPort) {
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos) {
            why = "the replay store's port is not a number";
            return false;
        }
        read.port = std::string(port);
    }
    read.host = std::string(host);
    endpoint = std::move(read);
    return true;
}

bool RedisReplayStore::Create(const RedisEndpoint& endpoint, std::string keyPrefix,
                              std::chrono::milliseconds timeout,
                              std::chrono::milliseconds retryInterval,
                              std::unique_ptr<RedisReplayStore>& store, std::string& why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed =
            getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found);
        failed != 0) {
        why = "the replay store's host cannot be resolved: " + std::string(gai_strerror(failed));
        return false;
    }
    std::unique_ptr<RedisReplayStore> created(new RedisReplayStore());
    std::memcpy(&created->address_, found->ai_addr, found->ai_addrlen);
    created->addressLength_ = found->ai_addrlen;
    freeaddrinfo(found);
    created->keyPrefix_ = std::move(keyPrefix);
    created->timeout_ = timeout;
    created->retryInterval_ = retryInterval;
    created->idle_.reserve(kIdleLimit);
    store = std::move(created);
    return true;
}

RedisReplayStore::~RedisReplayStore() {
    for (const int socket : idle_) {
        close(socket);
    }
}

int RedisReplayStore::Borrow(Clock::time_point deadline, std::string& why, bool& quiet) {
    // Idle connections to a server that stopped answering look open: they wait out the retry
    // interval too.
    if (Clock::now().time_since_epoch().count() < quietUntil_.load(std::memory_order_relaxed)) {
        why = "the replay store failed moments ago; it is asked again after the retry interval";
        quiet = true;
        return -1;
    }
    for (;;) {
        int socket = -1;
        {
            std::lock_guard<std::mutex> lock(idleLock_);
            if (idle_.empty()) {
                break;
            }
            socket = idle_.back();
            idle_.pop_back();
        }
        if (StillOpen(socket)) {
            return socket;
        }
        close(socket);
    }
    const int socket =
        ::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) {
        why = ErrorText("no socket for the replay store", errno);
        return -1;
    }
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address_), addressLength_) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            if (!Await(socket, POLLOUT, deadline, why)) {
                close(socket);
                return -1;
            }
            socklen_t length = sizeof error;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            why = ErrorText("connecting to the replay store", error);
            close(socket);
            return -1;
        }
    }
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

void RedisReplayStore::GiveBack(int socket) {
    {
        std::lock_guard<std::mutex> lock(idleLock_);
        if (idle_.size() < kIdleLimit) {
            idle_.push_back(socket);
            return;
        }
    }
    close(socket);
}

void RedisReplayStore::Failed() {
    quietUntil_.store((Clock::now() + retryInterval_).time_since_epoch().count(),
                      std::memory_order_relaxed);
}

Recorded RedisReplayStore::Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                  std::string& why) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    const std::string key = keyPrefix_ + HexOf(tag);
    const std::string milliseconds = std::to_string(lifetime.count() > 0 ? lifetime.count() : 1);
    const char* argv[] = {"SET", key.c_str(), "1", "NX", "PX", milliseconds.c_str()};
    const std::size_t lengths[] = {3, key.size(), 1, 2, 2, milliseconds.size()};
    char* command = nullptr;
    const int commandLength = redisFormatCommandArgv(&command, 6, argv, lengths);
    if (commandLength < 0) {
        throw std::bad_alloc();
    }
    const std::unique_ptr<char, void (*)(char*)> owned(command, redisFreeCommand);

    bool quiet = false;
    const int socket = Borrow(deadline, why, quiet);
    if (socket < 0) {
        if (!quiet) {
            Failed();
        }
        return Recorded::Unavailable;
    }
    Reply reply;
    try {
        if (SendAll(socket, command, static_cast<std::size_t>(commandLength), deadline, why)) {
            reply = ReceiveReply(socket, deadline, why);
        }
    } catch (...) {
        close(socket);
        throw;
    }
    if (reply == nullptr) {
        // Whatever the command did, its answer may still arrive: the connection is done.
        close(socket);
        Failed();
        return Recorded::Unavailable;
    }
    GiveBack(socket);
    if (reply->type == REDIS_REPLY_STATUS && std::string_view(reply->str, reply->len) == "OK") {
        return Recorded::Fresh;
    }
    if (reply->type == REDIS_REPLY_NIL) {
        return Recorded::Replayed;
    }
    why = reply->type == REDIS_REPLY_ERROR
              ? "the replay store refused the command: " + std::string(reply->str, reply->len)
              : std::string("the replay store answered something other than OK or nil");
    return Recorded::Unavailable;
}

}  // namespace negauth::replay

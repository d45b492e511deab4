#include "replay/RedisReplayStore.h"

#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace negauth::replay {
namespace {

// Checks asked and not yet taken by the store's thread; beyond, a check is Unavailable at once
// rather than the queue growing without bound behind a store that cannot keep up.
constexpr std::size_t kAskedLimit = 65536;

using Clock = RedisReplayStore::Clock;

std::string ErrorText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string Milliseconds(std::chrono::milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

// One RESP bulk string.
template <typename Out>
void AppendBulk(Out& out, std::string_view text) {
    for (const char c : "$" + std::to_string(text.size()) + "\r\n") {
        if (c != '\0') {
            out.push_back(c);
        }
    }
    for (const char c : text) {
        out.push_back(c);
    }
    out.push_back('\r');
    out.push_back('\n');
}

// What an error reply means for the host, after Redis's own words (never a password: Redis
// echoes none).
std::string Explained(std::string_view error) {
    std::string text(error);
    const auto starts = [&](std::string_view word) {
        return error.starts_with(word) &&
               (error.size() == word.size() || error[word.size()] == ' ');
    };
    if (starts("NOAUTH")) {
        text += " (the server wants a password: give one in the address or a password file)";
    } else if (starts("WRONGPASS")) {
        text += " (the user or password is wrong)";
    } else if (starts("NOPERM")) {
        text += " (the ACL user may not SET these keys)";
    } else if (starts("READONLY")) {
        text += " (the server is a replica: the tags must go to the master)";
    } else if (starts("MOVED") || starts("ASK")) {
        text += " (the server is one node of a Redis Cluster, which this build does not route)";
    }
    return text;
}

struct ReaderDeleter {
    void operator()(redisReader* reader) const { redisReaderFree(reader); }
};
using Reader = std::unique_ptr<redisReader, ReaderDeleter>;
struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// The answer to one SET NX.
Recorded AnswerOf(const redisReply& reply, std::string& why) {
    if (reply.type == REDIS_REPLY_STATUS && std::string_view(reply.str, reply.len) == "OK") {
        return Recorded::Fresh;
    }
    if (reply.type == REDIS_REPLY_NIL) {
        return Recorded::Replayed;
    }
    // Redis at its maxmemory refuses writes: a store without room, as the others' Full.
    if (reply.type == REDIS_REPLY_ERROR &&
        std::string_view(reply.str, reply.len).starts_with("OOM ")) {
        why = "replay store full: " + std::string(reply.str, reply.len);
        return Recorded::Full;
    }
    why = reply.type == REDIS_REPLY_ERROR
              ? "the replay store refused the command: " +
                    Explained(std::string_view(reply.str, reply.len))
              : std::string("the replay store answered something other than OK or nil");
    return Recorded::Unavailable;
}

void FailAll(std::deque<RedisReplayStore::Check>& checks, const std::string& why) {
    while (!checks.empty()) {
        ReplayStore::RecordDone done = std::move(checks.front().done);
        checks.pop_front();
        done(Recorded::Unavailable, why);
    }
}

}  // namespace

bool RedisReplayStore::Create(RedisEndpoint endpoint, std::string keyPrefix, RedisTimeouts timeouts,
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
    created->user_ = std::move(endpoint.user);
    created->password_ = std::move(endpoint.password);
    created->keyPrefix_ = std::move(keyPrefix);
    created->timeouts_ = timeouts;
    created->wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!created->wake_) {
        why = ErrorText("the replay store's thread cannot be woken", errno);
        return false;
    }
    created->thread_ = std::thread([store = created.get()] { store->Serve(); });
    store = std::move(created);
    return true;
}

RedisReplayStore::~RedisReplayStore() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void RedisReplayStore::RecordAsync(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                   RecordDone done) {
    Check check;
    const std::string key = keyPrefix_ + HexOf(tag);
    const std::string milliseconds = std::to_string(lifetime.count() > 0 ? lifetime.count() : 1);
    check.command = "*6\r\n$3\r\nSET\r\n";
    AppendBulk(check.command, key);
    check.command += "$1\r\n1\r\n$2\r\nNX\r\n$2\r\nPX\r\n";
    AppendBulk(check.command, milliseconds);
    check.done = std::move(done);
    bool first = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!stopping_ && asked_.size() < kAskedLimit) {
            first = asked_.empty();
            asked_.push_back(std::move(check));
            queued = true;
        }
    }
    if (!queued) {
        check.done(Recorded::Unavailable,
                   "the replay store has too many checks waiting for it (or is closing)");
        return;
    }
    // One wake-up per batch: the thread takes everything asked once it runs.
    if (first) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
}

Recorded RedisReplayStore::Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                  std::string& why) {
    struct Answer {
        std::mutex lock;
        std::condition_variable given;
        bool done = false;
        Recorded answer = Recorded::Unavailable;
        std::string why;
    };
    const auto answer = std::make_shared<Answer>();
    RecordAsync(tag, lifetime, [answer](Recorded recorded, std::string reason) {
        std::lock_guard<std::mutex> lock(answer->lock);
        answer->answer = recorded;
        answer->why = std::move(reason);
        answer->done = true;
        answer->given.notify_one();
    });
    // The store's thread answers every check by its deadline, so this wait is bounded.
    std::unique_lock<std::mutex> lock(answer->lock);
    answer->given.wait(lock, [&] { return answer->done; });
    why = std::move(answer->why);
    return answer->answer;
}

void RedisReplayStore::Serve() {
    enum class State { Down, Connecting, Authenticating, Ready };
    State state = State::Down;
    FileDescriptor socket;
    Reader reader;
    SecretBytes login;  // the AUTH command, wiped once written
    std::size_t loginSent = 0;
    std::string out;  // commands to write, from outSent on
    std::size_t outSent = 0;
    std::deque<Check> waiting;  // asked while connecting
    std::deque<Check> sent;     // in the order of their answers
    Clock::time_point connectDeadline{};
    Clock::time_point retryAt = Clock::now();
    Clock::time_point readySince{};
    std::string lastFailure;

    const auto dispatch = [&](Check check, Clock::time_point now) {
        out += check.command;
        check.deadline = now + timeouts_.command;
        sent.push_back(std::move(check));
    };
    // The connection is done. `wait`: not again before the retry interval.
    const auto down = [&](const std::string& why, bool wait, Clock::time_point now) {
        socket.reset();
        reader.reset();
        login.Wipe();
        out.clear();
        outSent = 0;
        state = State::Down;
        lastFailure = why;
        retryAt = wait ? now + timeouts_.retry : now;
        FailAll(sent, why);
        FailAll(waiting, why);
    };
    const auto becomeReady = [&](Clock::time_point now) {
        state = State::Ready;
        readySince = now;
        while (!waiting.empty()) {
            dispatch(std::move(waiting.front()), now);
            waiting.pop_front();
        }
    };
    const auto startConnect = [&](Clock::time_point now) {
        socket.reset(
            ::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!socket) {
            down(ErrorText("no socket for the replay store", errno), true, now);
            return;
        }
        reader.reset(redisReaderCreate());
        if (reader == nullptr) {
            throw std::bad_alloc();
        }
        connectDeadline = now + timeouts_.connect;
        state = State::Connecting;
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address_), addressLength_) !=
                0 &&
            errno != EINPROGRESS) {
            down(ErrorText("connecting to the replay store", errno), true, now);
        }
    };
    const auto finishConnect = [&](Clock::time_point now) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error != 0) {
            down(ErrorText("connecting to the replay store", error), true, now);
            return;
        }
        const int on = 1;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (password_.empty()) {
            becomeReady(now);
            return;
        }
        const std::string_view count = user_.empty() ? "*2\r\n" : "*3\r\n";
        for (const char c : count) {
            login.push_back(c);
        }
        AppendBulk(login, "AUTH");
        if (!user_.empty()) {
            AppendBulk(login, user_);
        }
        AppendBulk(login, password_.view());
        loginSent = 0;
        state = State::Authenticating;
    };
    // Writes what is pending; false once the connection is done.
    const auto flush = [&](std::string_view bytes, std::size_t& done, Clock::time_point now) {
        while (done < bytes.size()) {
            // MSG_NOSIGNAL: a closed connection is an error here, never a SIGPIPE for the host.
            const ssize_t written =
                ::send(socket.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            } else {
                down(ErrorText("sending to the replay store", errno), true, now);
                return false;
            }
        }
        return true;
    };
    const auto answered = [&](Reply reply, Clock::time_point now) {
        if (state == State::Authenticating) {
            if (reply->type == REDIS_REPLY_STATUS) {
                becomeReady(now);
            } else {
                down(reply->type == REDIS_REPLY_ERROR
                         ? "the replay store refused the login: " +
                               Explained(std::string_view(reply->str, reply->len))
                         : std::string("the replay store answered AUTH with something else"),
                     true, now);
            }
            return;
        }
        if (sent.empty()) {
            down("the replay store answered a command it was not sent", true, now);
            return;
        }
        Check check = std::move(sent.front());
        sent.pop_front();
        std::string why;
        const Recorded answer = AnswerOf(*reply, why);
        check.done(answer, std::move(why));
    };
    const auto drainSocket = [&](Clock::time_point now) {
        char buffer[16384];
        for (;;) {
            const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (received > 0) {
                if (redisReaderFeed(reader.get(), buffer, static_cast<std::size_t>(received)) !=
                    REDIS_OK) {
                    throw std::bad_alloc();
                }
                if (static_cast<std::size_t>(received) < sizeof buffer) {
                    break;
                }
                continue;
            }
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // A server that closed a connection long in use (a restart, an idle timeout) is
            // tried again at once; one that closes every new one waits the retry interval.
            const bool fresh = state != State::Ready || now - readySince < timeouts_.retry;
            down(received == 0 ? std::string("the replay store closed the connection")
                               : ErrorText("reading from the replay store", errno),
                 fresh || !sent.empty(), now);
            return;
        }
        while (socket) {
            void* parsed = nullptr;
            if (redisReaderGetReply(reader.get(), &parsed) != REDIS_OK) {
                down("the replay store's answer is not Redis's protocol", true, now);
                return;
            }
            if (parsed == nullptr) {
                return;
            }
            answered(Reply(static_cast<redisReply*>(parsed)), now);
        }
    };

    for (;;) {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &wakes, sizeof wakes);
        std::deque<Check> taken;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            taken.swap(asked_);
            stopping = stopping_;
        }
        Clock::time_point now = Clock::now();
        if (stopping) {
            FailAll(taken, "the replay store is closing");
            down("the replay store is closing", true, now);
            return;
        }
        if (state == State::Down && now >= retryAt) {
            startConnect(now);
        }
        for (Check& check : taken) {
            if (state == State::Ready) {
                dispatch(std::move(check), now);
            } else if (state == State::Down) {
                check.done(Recorded::Unavailable,
                           "the replay store failed moments ago (" + lastFailure +
                               "); it is asked again after the retry interval");
            } else {
                waiting.push_back(std::move(check));
            }
        }
        if (state == State::Ready && outSent < out.size() && flush(out, outSent, now) &&
            outSent == out.size()) {
            out.clear();
            outSent = 0;
        }

        // Sleep until the socket or an asker needs the thread, or the next deadline.
        Clock::time_point until = now + std::chrono::seconds(1);
        if (state == State::Down) {
            until = retryAt;
        } else if (state != State::Ready) {
            until = connectDeadline;
        } else if (!sent.empty()) {
            until = sent.front().deadline;
        }
        pollfd entries[2] = {{wake_.get(), POLLIN, 0}, {-1, 0, 0}};
        if (socket) {
            const bool writing = state == State::Connecting ||
                                 (state == State::Authenticating && loginSent < login.size()) ||
                                 outSent < out.size();
            entries[1] = {socket.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int woken = ::poll(entries, 2, left <= 0 ? 0 : static_cast<int>(left));
        now = Clock::now();
        if (woken > 0 && socket && entries[1].revents != 0) {
            const short events = entries[1].revents;
            if (state == State::Connecting) {
                finishConnect(now);
            }
            if (state == State::Authenticating && loginSent < login.size() &&
                flush(login.view(), loginSent, now) && loginSent == login.size()) {
                login.Wipe();
                loginSent = 0;
            }
            if (state == State::Ready && outSent < out.size() && (events & POLLOUT) != 0 &&
                flush(out, outSent, now) && outSent == out.size()) {
                out.clear();
                outSent = 0;
            }
            if (socket && state != State::Connecting &&
                (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                drainSocket(now);
            }
        }
        if ((state == State::Connecting || state == State::Authenticating) &&
            now >= connectDeadline) {
            down("connecting to the replay store timed out (timeout: " +
                     Milliseconds(timeouts_.connect) + ")",
                 true, now);
        } else if (state == State::Ready && !sent.empty() && now >= sent.front().deadline) {
            down("the replay store did not answer in time (timeout: " +
                     Milliseconds(timeouts_.command) + ")",
                 true, now);
        }
    }
}

}  // namespace negauth::replay

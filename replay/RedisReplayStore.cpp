/*
 * Records tags in Redis with SET NX PX, so that a tag can be taken once during its lifetime.
 * Callers' threads build a command and queue it under the lock; one thread, running Serve, owns
 * the connection, writes the commands in a pipeline and calls back as the replies return in the
 * same order. An eventfd wakes that thread when the queue stops being empty. When the connection
 * fails, the checks in flight or waiting are answered Unavailable, and the next attempt usually
 * comes after a growing, randomised wait. With sentinels, they are asked for the master's address
 * before each connect.
 */
#include "replay/RedisReplayStore.h"

#include "replay/RedisAnswers.h"
#include "replay/RedisWire.h"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <random>

namespace negauth::replay {
namespace {

// Checks asked and not yet taken by the store's thread; beyond, a check is Unavailable at once
// rather than the queue growing without bound behind a store that cannot keep up.
constexpr std::size_t kAskedLimit = 65536;

using Clock = RedisReplayStore::Clock;

// Each check leaves the queue before its callback runs, so it is answered once. No lock is held,
// so a callback may call RecordAsync. It must not call Record, because it runs on the thread that
// would have to give the answer.
void FailAll(std::deque<RedisReplayStore::Check>& checks, const std::string& why) {
    while (!checks.empty()) {
        ReplayStore::RecordDone done = std::move(checks.front().done);
        checks.pop_front();
        done(Recorded::Unavailable, why);
    }
}

// Waits for `events` on `socket` until `deadline`; false when it passed.
bool WaitFor(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out anew on each turn, so signals cannot stretch the wait. It is
        // rounded up: 0.3 ms becomes a poll of 1 ms, where rounding down would give 0 and end the
        // wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{socket, events, 0};
        const int woken = ::poll(&entry, 1, static_cast<int>(left));
        if (woken > 0) {
            return true;
        }
        if (woken < 0 && errno != EINTR) {
            return false;
        }
    }
}

// One "SENTINEL get-master-addr-by-name" to one sentinel, on the store's thread, bounded by
// `deadline`: the master's host and port, or false with `why`.
bool AskSentinel(const RedisAddress& sentinel, const std::string& master,
                 Clock::time_point deadline, std::string& host, std::string& port,
                 std::string& why) {
    FileDescriptor socket(::socket(sentinel.storage.ss_family,
                                   SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket) {
        why = ErrorText("no socket for a sentinel", errno);
        return false;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&sentinel.storage),
                  sentinel.length) != 0 &&
        errno != EINPROGRESS) {
        why = ErrorText("connecting to a sentinel", errno);
        return false;
    }
    if (!WaitFor(socket.get(), POLLOUT, deadline)) {
        why = "connecting to a sentinel timed out";
        return false;
    }
    // A writable socket only means that the attempt is over. SO_ERROR tells how it ended; without
    // it a refused connection would show up later as a failed send.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        why = ErrorText("connecting to a sentinel", error != 0 ? error : errno);
        return false;
    }
    std::string command = "*3\r\n";
    AppendBulk(command, "SENTINEL");
    AppendBulk(command, "get-master-addr-by-name");
    AppendBulk(command, master);
    for (std::size_t sent = 0; sent < command.size();) {
        const ssize_t written =
            ::send(socket.get(), command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(socket.get(), POLLOUT, deadline)) {
                why = "a sentinel did not take the question in time";
                return false;
            }
        } else {
            why = ErrorText("sending to a sentinel", errno);
            return false;
        }
    }
    Reader reader(redisReaderCreate());
    if (reader == nullptr) {
        throw std::bad_alloc();
    }
    // Parsing comes before reading, since an answer may arrive in pieces: the reader keeps them
    // and gives a null reply until one is complete. The first turn finds nothing and goes on to
    // wait. One complete reply ends the exchange, and the socket closes on return.
    for (;;) {
        void* parsed = nullptr;
        if (redisReaderGetReply(reader.get(), &parsed) != REDIS_OK) {
            why = "a sentinel's answer is not Redis's protocol";
            return false;
        }
        if (parsed != nullptr) {
            const Reply reply(static_cast<redisReply*>(parsed));
            return MasterAddressOf(*reply, master, host, port, why);
        }
        if (!WaitFor(socket.get(), POLLIN, deadline)) {
            why = "a sentinel did not answer in time";
            return false;
        }
        char buffer[512];
        const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (received == 0) {
            why = "a sentinel closed the connection";
            return false;
        }
        if (received < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            why = ErrorText("reading from a sentinel", errno);
            return false;
        }
        if (redisReaderFeed(reader.get(), buffer, static_cast<std::size_t>(received)) != REDIS_OK) {
            throw std::bad_alloc();
        }
    }
}

}  // namespace

bool RedisReplayStore::Create(RedisEndpoint endpoint, std::string keyPrefix, RedisTimeouts timeouts,
                              RedisSentinels sentinels, std::unique_ptr<RedisReplayStore>& store,
                              std::string& why) {
    std::unique_ptr<RedisReplayStore> created(new RedisReplayStore());
    // Without sentinels the host is looked up once, here, and reconnects reuse that address. With
    // them, DiscoverMaster fills in the address before each connect.
    if (sentinels.addresses.empty()) {
        if (!Resolve(endpoint.host, endpoint.port, created->address_, why)) {
            why = "the replay store's host cannot be resolved: " + why;
            return false;
        }
    }
    for (const std::string& text : sentinels.addresses) {
        RedisEndpoint sentinel;
        RedisAddress address;
        if (!RedisEndpoint::Parse(text, sentinel, why)) {
            why = "the sentinel " + text + ": " + why;
            return false;
        }
        if (!sentinel.password.empty() || !sentinel.user.empty()) {
            why = "the sentinel " + text + " is given a login, which this build does not send";
            return false;
        }
        if (!Resolve(sentinel.host, sentinel.port, address, why)) {
            why = "the sentinel " + text + " cannot be resolved: " + why;
            return false;
        }
        created->sentinels_.push_back(address);
    }
    if (endpoint.tls) {
        if (!created->sentinels_.empty()) {
            why = "this build speaks TLS to a Redis address, not to one named by sentinels";
            return false;
        }
        std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(nullptr, SSL_CTX_free);
        if (!MakeTlsContext(endpoint, context, why)) {
            return false;
        }
        created->tls_.reset(context.release());
        created->host_ = endpoint.host;
    } else if (!endpoint.caFile.empty() || !endpoint.certificateFile.empty()) {
        why = "the replay store is given TLS files but its address is not rediss://";
        return false;
    }
    created->masterName_ = std::move(sentinels.master);
    created->user_ = std::move(endpoint.user);
    created->password_ = std::move(endpoint.password);
    created->keyPrefix_ = std::move(keyPrefix);
    created->timeouts_ = timeouts;
    created->wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!created->wake_) {
        why = ErrorText("the replay store's thread cannot be woken", errno);
        return false;
    }
    // Started last, because Serve reads the settings above without the lock. The raw pointer stays
    // valid: moving the unique_ptr leaves the object where it is, and the destructor joins the
    // thread before the object goes.
    created->thread_ = std::thread([store = created.get()] { store->Serve(); });
    store = std::move(created);
    return true;
}

// Asks the sentinels in turn, beginning with the one that last gave a usable answer, and leaves
// the master's address in address_. The store's thread does nothing else meanwhile, so checks wait
// too.
bool RedisReplayStore::DiscoverMaster(Clock::time_point deadline, std::string& why) {
    std::string failures;
    for (std::size_t i = 0; i < sentinels_.size(); ++i) {
        const std::size_t at = (sentinelFirst_ + i) % sentinels_.size();
        std::string host;
        std::string port;
        std::string failed;
        // An equal share of what is left each, so that one sentinel that does not answer
        // leaves time for the others.
        const Clock::time_point now = Clock::now();
        // With three sentinels and 900 ms left, the first gets 300 ms. If it uses them up, the
        // next gets 600 / 2 = 300 ms; if it refuses at once, the next gets 900 / 2 = 450 ms.
        const auto share = (deadline - now) / static_cast<int>(sentinels_.size() - i);
        if (AskSentinel(sentinels_[at], masterName_, now + share, host, port, failed) &&
            Resolve(host, port, address_, failed)) {
            sentinelFirst_ = at;
            return true;
        }
        failures += (failures.empty() ? "" : "; ") + failed;
        if (Clock::now() >= deadline) {
            break;
        }
    }
    why = "no sentinel named the replay store's master: " + failures;
    return false;
}

RedisReplayStore::~RedisReplayStore() {
    // A store refused by Create has no thread yet.
    if (!thread_.joinable()) {
        return;
    }
    {
        // Setting the flag under the lock leaves no check unanswered: one queued before it is
        // failed by Serve's last pass, one that comes after it is refused by RecordAsync.
        // Callbacks run on the thread joined below, so none of them may destroy the store.
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

// One string carries the whole check: SET with its six parts, and, when a replica timeout is set,
// a WAIT for one replica right behind it, so that Serve then expects two replies. NX sets the key
// only if it is absent, and PX makes it expire. The callback runs on the store's thread, except
// for a refused check, which is answered on the caller's before this returns.
void RedisReplayStore::RecordAsync(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                   RecordDone done) {
    Check check;
    const std::string key = keyPrefix_ + HexOf(tag);
    // Redis refuses an expiry of 0 or less, so such a lifetime becomes 1 ms.
    const std::string milliseconds = std::to_string(lifetime.count() > 0 ? lifetime.count() : 1);
    check.command = "*6\r\n$3\r\nSET\r\n";
    AppendBulk(check.command, key);
    check.command += "$1\r\n1\r\n$2\r\nNX\r\n$2\r\nPX\r\n";
    AppendBulk(check.command, milliseconds);
    if (timeouts_.replica.count() > 0) {
        check.command += "*3\r\n$4\r\nWAIT\r\n$1\r\n1\r\n";
        AppendBulk(check.command, std::to_string(timeouts_.replica.count()));
    }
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
    // The check was moved from only if it was queued, so its callback is still here to call. That
    // happens outside the lock, since the callback may ask the store again.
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
    // Shared with the callback, because this function can wake, return and drop its reference
    // while the callback has yet to unlock the mutex. When RecordAsync refuses at once, the
    // callback has already run before the wait begins, and `done` keeps the wait from blocking.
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

std::chrono::milliseconds RedisReplayStore::NextRetry() {
    // Doubling from the first interval to the ceiling, then a random point in its second half:
    // the processes of a farm that failed together do not all come back at the same instant,
    // and the first wait is never longer than the interval the host set.
    const std::int64_t first = timeouts_.retry.count();
    const std::int64_t ceiling = std::max(first, timeouts_.retryCeiling.count());
    std::int64_t wait = first;
    // With a first interval of 1000 ms and a ceiling of 5000, failures in a row give 1000, 2000,
    // 4000 and then 5000, as 8000 is cut to the ceiling. The random wait then lies in 500 to 1000,
    // 1000 to 2000, and so on.
    for (unsigned doubled = 0; doubled < failures_ && wait < ceiling; ++doubled) {
        wait *= 2;
    }
    wait = std::min(wait, ceiling);
    // The cap keeps the count from wrapping round to 0. It also bounds the loop above when the
    // first interval is 0, which no doubling brings up to the ceiling.
    if (failures_ < 64) {
        ++failures_;
    }
    if (wait <= 1) {
        return std::chrono::milliseconds(wait);
    }
    std::uniform_int_distribution<std::int64_t> half(wait - wait / 2, wait);
    return std::chrono::milliseconds(half(jitter_));
}

// Runs the connection until the store closes. The state goes from Down through Connecting, then
// Handshaking with TLS and Authenticating with a password, to Ready; failures lead back to Down
// through `down`. The local variables belong to this thread alone, so the lock covers just the
// queue and the stop flag. Each pass takes the new checks, sees to the connection, writes, sleeps
// in poll, then handles the socket and the deadlines.
void RedisReplayStore::Serve() {
    enum class State { Down, Connecting, Handshaking, Authenticating, Ready };
    State state = State::Down;
    FileDescriptor socket;
    Ssl ssl;  // with TLS, over `socket`
    bool sslWantsWrite = false;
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
    Clock::time_point sentinelsAskedAt{};
    std::string lastFailure;

    // Replies carry no identifier and are matched to the front of `sent`, so its order must be
    // that of the commands in `out`. With 200 ms for a command and 100 ms for a replica, the check
    // is due in 300 ms. All checks get the same allowance, so the front one is due first.
    const auto dispatch = [&](Check check, Clock::time_point now) {
        out += check.command;
        check.deadline = now + timeouts_.command + timeouts_.replica;
        sent.push_back(std::move(check));
    };
    // The connection is done. `wait`: not again before the retry interval.
    const auto down = [&](const std::string& why, bool wait, Clock::time_point now) {
        ssl.reset();
        socket.reset();
        reader.reset();
        login.Wipe();
        out.clear();
        outSent = 0;
        state = State::Down;
        lastFailure = why;
        retryAt = wait ? now + NextRetry() : now;
        FailAll(sent, why);
        FailAll(waiting, why);
    };
    const auto becomeReady = [&](Clock::time_point now) {
        state = State::Ready;
        readySince = now;
        // Checks that waited for the connection get their full command time from now, on top of
        // the time they have already waited.
        while (!waiting.empty()) {
            dispatch(std::move(waiting.front()), now);
            waiting.pop_front();
        }
    };
    const auto startConnect = [&](Clock::time_point now) {
        // This one deadline covers the sentinels, TCP, TLS and AUTH together.
        connectDeadline = now + timeouts_.connect;
        if (!sentinels_.empty()) {
            std::string why;
            if (!DiscoverMaster(connectDeadline, why)) {
                down(why, true, Clock::now());
                return;
            }
        }
        socket.reset(::socket(address_.storage.ss_family,
                              SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!socket) {
            down(ErrorText("no socket for the replay store", errno), true, now);
            return;
        }
        reader.reset(redisReaderCreate());
        if (reader == nullptr) {
            throw std::bad_alloc();
        }
        // A connect that succeeds at once is left in this state too: the next poll reports the
        // socket writable, and finishConnect handles both cases alike.
        state = State::Connecting;
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address_.storage),
                      address_.length) != 0 &&
            errno != EINPROGRESS) {
            down(ErrorText("connecting to the replay store", errno), true, now);
        }
    };
    // Once the transport is up (TCP, and TLS when asked): the login, or ready at once.
    const auto afterTransport = [&](Clock::time_point now) {
        if (password_.empty()) {
            becomeReady(now);
            return;
        }
        // The count must match the parts appended: AUTH and password, or AUTH, user and password.
        // The command is built in SecretBytes from the start, so that the password does not pass
        // through a plain string.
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
        // Commands are small and callers wait for them, so they are sent at once rather than held
        // back to be joined with later ones.
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (tls_) {
            ssl.reset(SSL_new(tls_.get()));
            if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) {
                throw std::bad_alloc();
            }
            // The certificate must name the host as the address gave it: an IP address as one.
            in6_addr ip{};
            // Only whether the text parses matters here; the address itself is not used. A name is
            // also sent to the server as SNI, which does not admit IP addresses.
            const bool isIp = inet_pton(AF_INET, host_.c_str(), &ip) == 1 ||
                              inet_pton(AF_INET6, host_.c_str(), &ip) == 1;
            if (isIp ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host_.c_str()) != 1
                     : SSL_set1_host(ssl.get(), host_.c_str()) != 1 ||
                           SSL_set_tlsext_host_name(ssl.get(), host_.c_str()) != 1) {
                down("the replay store's host cannot be checked in its certificate: " + TlsErrors(),
                     true, now);
                return;
            }
            SSL_set_connect_state(ssl.get());
            state = State::Handshaking;
            sslWantsWrite = true;
            return;
        }
        afterTransport(now);
    };
    const auto handshake = [&](Clock::time_point now) {
        // SSL_get_error also looks at this thread's OpenSSL error queue, where an old entry would
        // make a mere wait for data look like a failure. The TLS reads and writes below clear it
        // for the same reason.
        ERR_clear_error();
        const int done = SSL_connect(ssl.get());
        if (done == 1) {
            afterTransport(now);
            return;
        }
        const int error = SSL_get_error(ssl.get(), done);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            sslWantsWrite = error == SSL_ERROR_WANT_WRITE;
            return;
        }
        const long verified = SSL_get_verify_result(ssl.get());
        down("the TLS handshake with the replay store failed: " +
                 (verified != X509_V_OK
                      ? std::string("its certificate: ") + X509_verify_cert_error_string(verified)
                      : TlsErrors()),
             true, now);
    };
    // Writes what is pending; false once the connection is done.
    const auto flush = [&](std::string_view bytes, std::size_t& done, Clock::time_point now) {
        while (done < bytes.size() && ssl) {
            ERR_clear_error();
            errno = 0;
            const int written =
                SSL_write(ssl.get(), bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (written > 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            const int error = SSL_get_error(ssl.get(), written);
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                return true;
            }
            down("sending to the replay store over TLS: " + TlsFailure(error), true, now);
            return false;
        }
        while (done < bytes.size() && !ssl) {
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
        // Commands are held back until the login is answered, so this reply is AUTH's and belongs
        // to no check.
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
        // Position alone pairs replies with checks. One reply too many means that the pairing is
        // lost, so the connection is given up.
        if (sent.empty()) {
            down("the replay store answered a command it was not sent", true, now);
            return;
        }
        // A store that answers checks is back: the next failure waits the first interval again.
        failures_ = 0;
        const bool readOnly = !sentinels_.empty() && reply->type == REDIS_REPLY_ERROR &&
                              std::string_view(reply->str, reply->len).starts_with("READONLY");
        Check& front = sent.front();
        std::string why;
        Recorded answer = Recorded::Unavailable;
        // With a replica timeout each check has two replies. SET's is kept in the check, which
        // stays at the front until WAIT's arrives. After a READONLY the node is no master, so the
        // check is settled without WAIT's reply.
        if (timeouts_.replica.count() > 0 && !front.setAnswered) {
            front.setAnswer = AnswerOf(*reply, front.setWhy);
            front.setAnswered = true;
            if (!readOnly) {
                return;
            }
            answer = front.setAnswer;
            why = std::move(front.setWhy);
        } else if (timeouts_.replica.count() > 0) {
            // Fresh from SET and 1 from WAIT give Fresh; Fresh and 0 give Unavailable. Any other
            // answer from SET stands, whatever WAIT says.
            answer = front.setAnswer;
            why = std::move(front.setWhy);
            // Only a new tag needs a replica: one already there was refused either way.
            if (answer == Recorded::Fresh) {
                answer = Recorded::Unavailable;
                if (reply->type == REDIS_REPLY_INTEGER && reply->integer >= 1) {
                    answer = Recorded::Fresh;
                } else if (reply->type == REDIS_REPLY_INTEGER) {
                    why = "no replica of the replay store took the tag within " +
                          Milliseconds(timeouts_.replica) +
                          " (WAIT answered 0): a failover could lose it";
                } else {
                    why = reply->type == REDIS_REPLY_ERROR
                              ? "the replay store refused WAIT: " +
                                    Explained(std::string_view(reply->str, reply->len))
                              : std::string("the replay store answered WAIT with something else");
                }
            }
        } else {
            answer = AnswerOf(*reply, why);
        }
        Check check = std::move(front);
        sent.pop_front();
        // Behind sentinels a failure may be a failover under way (a master demoted, or one
        // whose replica was promoted and which no replica acknowledges): the next connection
        // asks them again, another sentinel first after a READONLY.
        if (!sentinels_.empty() && answer == Recorded::Unavailable) {
            if (readOnly) {
                sentinelFirst_ = (sentinelFirst_ + 1) % sentinels_.size();
            }
            // The check has already left `sent`, so `down` does not answer it a second time. `why`
            // is copied here because `down` still needs it.
            check.done(answer, why);
            down(why, true, now);
            return;
        }
        check.done(answer, std::move(why));
    };
    const auto drainSocket = [&](Clock::time_point now) {
        char buffer[16384];
        for (;;) {
            ssize_t received = 0;
            if (ssl) {
                ERR_clear_error();
                errno = 0;
                const int read = SSL_read(ssl.get(), buffer, sizeof buffer);
                const int error = read > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), read);
                if (read > 0) {
                    if (redisReaderFeed(reader.get(), buffer, static_cast<std::size_t>(read)) !=
                        REDIS_OK) {
                        throw std::bad_alloc();
                    }
                    // What TLS holds decrypted is no longer seen by poll: read on.
                    continue;
                }
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    break;
                }
                if (error != SSL_ERROR_ZERO_RETURN) {
                    const bool fresh = state != State::Ready || now - readySince < timeouts_.retry;
                    down("reading from the replay store over TLS: " + TlsFailure(error),
                         fresh || !sent.empty(), now);
                    return;
                }
                // Closed by the server: as a TCP close below.
            } else {
                received = ::recv(socket.get(), buffer, sizeof buffer, 0);
            }
            if (received > 0) {
                if (redisReaderFeed(reader.get(), buffer, static_cast<std::size_t>(received)) !=
                    REDIS_OK) {
                    throw std::bad_alloc();
                }
                // A read that does not fill the buffer has emptied the socket, which spares
                // another recv; whatever arrives later wakes the next poll. After a full 16384
                // bytes there may be more.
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
            // With commands still unanswered the close counts as a failure and waits as well,
            // however old the connection is.
            down(received == 0 ? std::string("the replay store closed the connection")
                               : ErrorText("reading from the replay store", errno),
                 fresh || !sent.empty(), now);
            return;
        }
        // One read can bring several replies and the beginning of another, which stays in the
        // reader for the next time. `answered` may take the connection down and the reader with
        // it, so the socket is tested before each turn.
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
        // The wake-ups are drained before the queue is taken. The other way round, a check queued
        // in between would lose its wake-up here and lie there until something else ended the
        // poll.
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
        // Connecting does not wait for a check: the first pass opens the connection, and a lost
        // one is reopened when its retry time comes, even if nobody is asking.
        if (state == State::Down && now >= retryAt) {
            startConnect(now);
            sentinelsAskedAt = now;
        }
        // A master whose replica was promoted by hand, and that is still up, goes on answering
        // until the sentinels demote it (up to ten seconds): they are asked again once a
        // second, and a master they no longer name is left.
        if (state == State::Ready && !sentinels_.empty() &&
            now - sentinelsAskedAt >= std::chrono::seconds(1)) {
            sentinelsAskedAt = now;
            // DiscoverMaster writes to address_, so the address in use is kept for the comparison.
            // It is put back when the master is unchanged or no sentinel named one.
            const RedisAddress connected = address_;
            std::string why;
            // Within a command's deadline, as the checks waiting meanwhile have.
            if (DiscoverMaster(now + timeouts_.command, why) &&
                (connected.length != address_.length ||
                 std::memcmp(&connected.storage, &address_.storage, connected.length) != 0)) {
                // Checks in flight to the old master fail here. Those taken in this pass can still
                // wait for the new connection, because it is started without the retry interval.
                down("the sentinels name another master now", false, Clock::now());
                startConnect(Clock::now());
            } else {
                address_ = connected;
            }
            now = Clock::now();
        }
        for (Check& check : taken) {
            if (state == State::Ready) {
                dispatch(std::move(check), now);
            } else if (state == State::Down) {
                // Answering at once spares the caller a wait for a store that is known to be out
                // of reach until the next attempt.
                check.done(Recorded::Unavailable,
                           "the replay store failed moments ago (" + lastFailure +
                               "); it is asked again after the retry interval");
            } else {
                waiting.push_back(std::move(check));
            }
        }
        // Written without first asking poll, since the socket mostly has room. What does not fit
        // stays in `out` from outSent on, later commands are added behind it, and POLLOUT brings
        // the rest below.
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
            // A socket with room reports POLLOUT all the time, so it is asked for only while there
            // is something to write; otherwise the loop would spin.
            const bool writing = state == State::Connecting ||
                                 (state == State::Handshaking && sslWantsWrite) ||
                                 (state == State::Authenticating && loginSent < login.size()) ||
                                 outSent < out.size();
            entries[1] = {socket.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int woken = ::poll(entries, 2, left <= 0 ? 0 : static_cast<int>(left));
        now = Clock::now();
        if (woken > 0 && socket && entries[1].revents != 0) {
            const short events = entries[1].revents;
            // A step may move the state on, and those below then run in the same pass: a finished
            // connect can start the handshake or write the login right away. A step that fails
            // leaves no socket and the state Down, which skips the rest.
            if (state == State::Connecting) {
                finishConnect(now);
            }
            if (state == State::Handshaking) {
                handshake(now);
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
            if (socket && state != State::Connecting && state != State::Handshaking &&
                (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                drainSocket(now);
            }
        }
        // Deadlines are looked at after the socket, so a reply already read in this pass still
        // counts. One overdue command ends the whole connection: its reply could still come and be
        // taken for the next check's.
        if ((state == State::Connecting || state == State::Handshaking ||
             state == State::Authenticating) &&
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

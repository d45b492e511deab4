/*
 * Drives one non-blocking connection to a Redis server from the TCP connect, through TLS and AUTH
 * where they are set, to pipelined commands and their replies. The owner calls Start, then polls
 * the socket for Events and gives the result to Progress, which moves state_ forward and hands
 * back whole replies. Send only adds to out_, and Flush writes it once the state is Ready, so
 * commands may be queued before the login is done. Deadlines are kept here but watched by the
 * owner.
 */
#include "replay/RedisConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "replay/RedisAnswers.h"

namespace negauth::replay {

RedisConnection::RedisConnection(const RedisAddress& address, std::string host, SSL_CTX* tls,
                                 const std::string& user, const SecretBytes& password)
    : address_(address), host_(std::move(host)), tls_(tls), user_(user), password_(password) {}

// A connection that goes before its login is answered still holds the password in login_.
RedisConnection::~RedisConnection() {
    login_.Wipe();
}

// The common end of a failure; it returns false so that callers can return it directly. The TLS
// session goes before the socket it works on. Callers build `text` beforehand, so its errno is
// that of the failed call and not of the close.
bool RedisConnection::Fail(std::string text, std::string& why) {
    state_ = State::Failed;
    ssl_.reset();
    socket_.reset();
    login_.Wipe();
    why = std::move(text);
    return false;
}

// Begins the connect and returns without waiting for it; how it ended shows later, in Progress.
// False means that it failed at once.
bool RedisConnection::Start(Clock::time_point deadline, std::string& why) {
    deadline_ = deadline;
    socket_.reset(::socket(address_.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           IPPROTO_TCP));
    if (!socket_) {
        return Fail(ErrorText("no socket for the replay store", errno), why);
    }
    reader_.reset(redisReaderCreate());
    if (reader_ == nullptr) {
        throw std::bad_alloc();
    }
    state_ = State::Connecting;
    // EINPROGRESS is the usual result on a non-blocking socket. A connect that succeeds at once
    // stays in Connecting too: the socket is then writable, so the next poll leads to
    // FinishConnect.
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address_.storage),
                  address_.length) != 0 &&
        errno != EINPROGRESS) {
        return Fail(ErrorText("connecting to the replay store", errno), why);
    }
    return true;
}

void RedisConnection::Send(std::string_view command) {
    out_ += command;
}

// POLLOUT is asked for only while something waits to be written, or poll would return at once for
// an idle, writable socket. POLLIN is there in each state, so that a close by the server is
// noticed.
short RedisConnection::Events() const {
    const bool writing = state_ == State::Connecting ||
                         (state_ == State::Handshaking && sslWantsWrite_) ||
                         (state_ == State::Authenticating && loginSent_ < login_.size()) ||
                         (state_ == State::Ready && outSent_ < out_.size());
    return static_cast<short>(POLLIN | (writing ? POLLOUT : 0));
}

// Poll tells only that the connect has ended; SO_ERROR tells how. Then TLS begins or, without it,
// the login.
bool RedisConnection::FinishConnect(std::string& why) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error == EINPROGRESS) {
        return true;
    }
    if (error != 0) {
        return Fail(ErrorText("connecting to the replay store", error), why);
    }
    const int on = 1;
    // Checks are short, and Nagle's algorithm could hold one back until the bytes before it are
    // acknowledged.
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (tls_ == nullptr) {
        return AfterTransport(why);
    }
    ssl_.reset(SSL_new(tls_));
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.get()) != 1) {
        throw std::bad_alloc();
    }
    // The certificate must name the host as the cluster or the address gave it: an IP address
    // as one.
    in6_addr ip{};
    const bool isIp =
        inet_pton(AF_INET, host_.c_str(), &ip) == 1 || inet_pton(AF_INET6, host_.c_str(), &ip) == 1;
    // Set before the handshake, which is when the certificate is checked. An address is sent
    // without SNI, which allows only host names.
    if (isIp ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host_.c_str()) != 1
             : SSL_set1_host(ssl_.get(), host_.c_str()) != 1 ||
                   SSL_set_tlsext_host_name(ssl_.get(), host_.c_str()) != 1) {
        return Fail("the replay store's host cannot be checked in its certificate: " + TlsErrors(),
                    why);
    }
    SSL_set_connect_state(ssl_.get());
    state_ = State::Handshaking;
    sslWantsWrite_ = true;
    return Handshake(why);
}

// Takes SSL_connect as far as it goes without blocking; Progress calls it again until it is done.
// sslWantsWrite_ keeps which direction OpenSSL waits for, and Events polls for it.
bool RedisConnection::Handshake(std::string& why) {
    // SSL_get_error also looks at the thread's error queue, where an old entry could turn a mere
    // wait into a failure.
    ERR_clear_error();
    const int done = SSL_connect(ssl_.get());
    if (done == 1) {
        return AfterTransport(why);
    }
    const int error = SSL_get_error(ssl_.get(), done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        sslWantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        return true;
    }
    // For a refused certificate this names the cause, such as an expired date, where the error
    // queue says only that verification failed.
    const long verified = SSL_get_verify_result(ssl_.get());
    return Fail("the TLS handshake with the replay store failed: " +
                    (verified != X509_V_OK ? std::string("its certificate: ") +
                                                 X509_verify_cert_error_string(verified)
                                           : TlsErrors()),
                why);
}

// Reached when bytes can flow, so over TLS the password leaves only encrypted. Without a password
// no AUTH is sent, even if a user is set, and the connection is Ready at once.
bool RedisConnection::AfterTransport(std::string& why) {
    if (password_.empty()) {
        state_ = State::Ready;
        readySince_ = Clock::now();
        return Flush(why);
    }
    // AUTH has two parts with a password alone and three with a user. It is built in login_ and
    // not in out_, so that it goes ahead of commands already queued and can be wiped by itself.
    for (const char c : std::string_view(user_.empty() ? "*2\r\n" : "*3\r\n")) {
        login_.push_back(c);
    }
    AppendBulk(login_, "AUTH");
    if (!user_.empty()) {
        AppendBulk(login_, user_);
    }
    AppendBulk(login_, password_.view());
    loginSent_ = 0;
    state_ = State::Authenticating;
    return Write(login_.view(), loginSent_, why);
}

// Sends from `done` on and moves it forward. True means no failure, not that all went: if the
// socket takes 3000 of 5000 bytes, `done` is 3000 and the next call goes on from there.
bool RedisConnection::Write(std::string_view bytes, std::size_t& done, std::string& why) {
    while (done < bytes.size() && ssl_) {
        ERR_clear_error();
        errno = 0;
        const int written =
            SSL_write(ssl_.get(), bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), written);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            return true;
        }
        return Fail("sending to the replay store over TLS: " + TlsFailure(error), why);
    }
    while (done < bytes.size() && !ssl_) {
        // MSG_NOSIGNAL: a closed connection is an error here, never a SIGPIPE for the host.
        const ssize_t written =
            ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return Fail(ErrorText("sending to the replay store", errno), why);
        }
    }
    return true;
}

// Before Ready this leaves the queued commands alone and still returns true, unless the connection
// has failed.
bool RedisConnection::Flush(std::string& why) {
    if (state_ != State::Ready || outSent_ >= out_.size()) {
        return state_ != State::Failed;
    }
    if (!Write(out_, outSent_, why)) {
        return false;
    }
    // Until all has gone, outSent_ marks the part already sent, and Send may add more behind it.
    if (outSent_ == out_.size()) {
        out_.clear();
        outSent_ = 0;
    }
    return true;
}

// Feeds what the socket holds to the reader, then takes out each whole reply. One split over two
// reads stays in the reader until its rest comes.
bool RedisConnection::Read(std::vector<Reply>& replies, std::string& why) {
    char buffer[16384];
    for (;;) {
        ssize_t received = 0;
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            const int read = SSL_read(ssl_.get(), buffer, sizeof buffer);
            if (read > 0) {
                if (redisReaderFeed(reader_.get(), buffer, static_cast<std::size_t>(read)) !=
                    REDIS_OK) {
                    throw std::bad_alloc();
                }
                // What TLS holds decrypted is no longer seen by poll: read on.
                continue;
            }
            const int error = SSL_get_error(ssl_.get(), read);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                break;
            }
            if (error != SSL_ERROR_ZERO_RETURN) {
                return Fail("reading from the replay store over TLS: " + TlsFailure(error), why);
            }
            // Closed by the server: as a TCP close below.
        } else {
            received = ::recv(socket_.get(), buffer, sizeof buffer, 0);
        }
        if (received > 0) {
            if (redisReaderFeed(reader_.get(), buffer, static_cast<std::size_t>(received)) !=
                REDIS_OK) {
                throw std::bad_alloc();
            }
            // A short read means the socket is most likely empty. Poll reports whatever comes
            // later, so another recv is spared.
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
        return Fail(received == 0 ? std::string("the replay store closed the connection")
                                  : ErrorText("reading from the replay store", errno),
                    why);
    }
    for (;;) {
        void* parsed = nullptr;
        if (redisReaderGetReply(reader_.get(), &parsed) != REDIS_OK) {
            return Fail("the replay store's answer is not Redis's protocol", why);
        }
        // No whole reply is left, which is the normal end of this loop.
        if (parsed == nullptr) {
            return true;
        }
        Reply reply(static_cast<redisReply*>(parsed));
        // Replies go to the owner only once Ready. Before that the one reply due is AUTH's, since
        // out_ is not written until then, and it must be a status.
        if (state_ == State::Ready) {
            replies.push_back(std::move(reply));
            continue;
        }
        if (state_ != State::Authenticating || reply->type != REDIS_REPLY_STATUS) {
            return Fail(state_ == State::Authenticating && reply->type == REDIS_REPLY_ERROR
                            ? "the replay store refused the login: " +
                                  Explained(std::string_view(reply->str, reply->len))
                            : std::string("the replay store answered AUTH with something else"),
                        why);
        }
        // The password is not needed after this. The flush below sends the commands that waited
        // for the login.
        login_.Wipe();
        loginSent_ = 0;
        state_ = State::Ready;
        readySince_ = Clock::now();
        if (!Flush(why)) {
            return false;
        }
    }
}

// Goes through as many states as it can in one call: what is left of the login is written before
// any command, and reading comes last. Replies parsed before a failure stay in `replies` when it
// returns false.
bool RedisConnection::Progress(short events, std::vector<Reply>& replies, std::string& why) {
    if (state_ == State::Failed) {
        why = "the replay store's connection failed";
        return false;
    }
    if (state_ == State::Connecting) {
        // An error or a hang-up ends the connect as well, and FinishConnect finds the reason.
        if ((events & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            return true;
        }
        if (!FinishConnect(why)) {
            return false;
        }
        return state_ == State::Connecting || state_ == State::Handshaking ? true
                                                                           : Read(replies, why);
    }
    if (state_ == State::Handshaking) {
        if (!Handshake(why)) {
            return false;
        }
        if (state_ == State::Handshaking) {
            return true;
        }
    }
    if (state_ == State::Authenticating && loginSent_ < login_.size() &&
        !Write(login_.view(), loginSent_, why)) {
        return false;
    }
    if (!Flush(why)) {
        return false;
    }
    // Over TLS it reads on any event: OpenSSL may already hold bytes it took from the socket
    // during the handshake or a write, and poll does not see those.
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 || ssl_) {
        return Read(replies, why);
    }
    return true;
}

}  // namespace negauth::replay

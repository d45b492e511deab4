// One non-blocking connection to one Redis server, driven by its owner's poll loop: TCP, then TLS
// when the store speaks it, then AUTH when it has a password. Commands are written in the order
// given, together (pipelined), held back until the login was answered; their replies come back
// in the same order. Used for each node of a Redis Cluster.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/SecretBytes.h"
#include "replay/RedisWire.h"

namespace negauth::replay {

class RedisConnection {
public:
    using Clock = std::chrono::steady_clock;

    // `host` is the name the server's certificate must carry (with `tls`); `tls`, `user` and
    // `password` outlive the connection.
    RedisConnection(const RedisAddress& address, std::string host, SSL_CTX* tls,
                    const std::string& user, const SecretBytes& password);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Starts connecting, to be done (TCP, TLS and AUTH) by `deadline`; false with `why`.
    bool Start(Clock::time_point deadline, std::string& why);
    // Queues a command (RESP), written as soon as the connection is ready.
    void Send(std::string_view command);
    // Writes what it can of the queued commands now; false (with `why`) when the connection
    // failed.
    bool Flush(std::string& why);
    // After poll gave `events` for Socket(): moves the connection on and appends the replies
    // read, in order (the login's own not among them); false (with `why`) when it failed.
    bool Progress(short events, std::vector<Reply>& replies, std::string& why);

    int Socket() const { return socket_.get(); }
    // What to poll Socket() for.
    short Events() const;
    bool Ready() const { return state_ == State::Ready; }
    Clock::time_point Deadline() const { return deadline_; }
    Clock::time_point ReadySince() const { return readySince_; }

private:
    enum class State { Connecting, Handshaking, Authenticating, Ready, Failed };

    bool Fail(std::string text, std::string& why);
    bool FinishConnect(std::string& why);
    bool Handshake(std::string& why);
    bool AfterTransport(std::string& why);
    // Writes bytes[done...]; false (with `why`) when the connection failed.
    bool Write(std::string_view bytes, std::size_t& done, std::string& why);
    bool Read(std::vector<Reply>& replies, std::string& why);

    RedisAddress address_;
    std::string host_;
    SSL_CTX* tls_;
    const std::string& user_;
    const SecretBytes& password_;
    State state_ = State::Connecting;
    FileDescriptor socket_;
    Ssl ssl_;
    bool sslWantsWrite_ = false;
    Reader reader_;
    SecretBytes login_;  // the AUTH command, wiped once answered
    std::size_t loginSent_ = 0;
    std::string out_;
    std::size_t outSent_ = 0;
    Clock::time_point deadline_{};
    Clock::time_point readySince_{};
};

}  // namespace negauth::replay

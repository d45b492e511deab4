// What every connection of the Redis replay stores needs, whether to one server or to the nodes
// of a cluster: addresses, RESP's bulk strings, hiredis' reader and replies as owned objects,
// the client's TLS context and OpenSSL's reasons in words.
#pragma once

#include <hiredis/hiredis.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "replay/RedisEndpoint.h"

namespace negauth::replay {

// A resolved socket address.
struct RedisAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// "what: the system's reason for `error`".
std::string ErrorText(const char* what, int error);
std::string Milliseconds(std::chrono::milliseconds duration);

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

struct ReaderDeleter {
    void operator()(redisReader* reader) const { redisReaderFree(reader); }
};
using Reader = std::unique_ptr<redisReader, ReaderDeleter>;
struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// OpenSSL's queued reasons, oldest first, and the queue emptied.
std::string TlsErrors();

// The client's TLS context: TLS 1.2 at least, the server's certificate checked against the CAs.
bool MakeTlsContext(const RedisEndpoint& endpoint,
                    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>& made, std::string& why);

// Why a TLS read or write failed (`code` from SSL_get_error): OpenSSL's reasons (a peer's
// alert among them) when it queued any, else the system's (a reset connection).
std::string TlsFailure(int code);

// The first address `host` and `port` resolve to; false with the resolver's reason.
bool Resolve(const std::string& host, const std::string& port, RedisAddress& address,
             std::string& why);

}  // namespace negauth::replay

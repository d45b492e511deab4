/*
 * Prepares what a connection to Redis needs, a TLS client context and a socket address, and turns
 * errors of the system, OpenSSL and the resolver into text. The two preparing steps return false
 * on failure with the reason in `why`. OpenSSL's reasons come from a per-thread queue, so they
 * must be read on the thread whose call failed.
 */
#include "replay/RedisWire.h"

#include <netdb.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstring>

namespace negauth::replay {

std::string ErrorText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string Milliseconds(std::chrono::milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

std::string TlsErrors() {
    std::string text;
    // ERR_get_error removes each entry it returns, so the queue ends empty and a later failure
    // does not report these again.
    while (const unsigned long error = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(error, line, sizeof line);
        text += (text.empty() ? "" : "; ") + std::string(line);
    }
    return text.empty() ? std::string("no reason given") : text;
}

bool MakeTlsContext(const RedisEndpoint& endpoint,
                    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>& made, std::string& why) {
    made.reset(SSL_CTX_new(TLS_client_method()));
    if (!made) {
        why = "no TLS context for the replay store: " + TlsErrors();
        return false;
    }
    SSL_CTX* context = made.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Without this a client would carry on after the server's chain failed to verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The pending commands' buffer may move between a write that would block and its retry.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (endpoint.caFile.empty()
            ? SSL_CTX_set_default_verify_paths(context) != 1
            : SSL_CTX_load_verify_locations(context, endpoint.caFile.c_str(), nullptr) != 1) {
        why = "the replay store's CA file cannot be used: " + TlsErrors();
        return false;
    }
    // Both set or both empty passes; one alone is refused.
    if (endpoint.certificateFile.empty() != endpoint.keyFile.empty()) {
        why = "the replay store's client certificate and key go together";
        return false;
    }
    if (!endpoint.certificateFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context, endpoint.certificateFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context, endpoint.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_check_private_key(context) != 1)) {
        why = "the replay store's client certificate or key cannot be used: " + TlsErrors();
        return false;
    }
    return true;
}

std::string TlsFailure(int code) {
    // Saved first, since the calls below may change errno.
    const int system = errno;
    if (ERR_peek_error() != 0 || code != SSL_ERROR_SYSCALL) {
        return TlsErrors();
    }
    // With SSL_ERROR_SYSCALL and an empty queue only errno can explain the failure; zero means the
    // peer closed without a TLS shutdown.
    return system != 0 ? std::strerror(system) : "the connection closed";
}

bool Resolve(const std::string& host, const std::string& port, RedisAddress& address,
             std::string& why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The port must be digits: "6379" passes, while a service name fails without a lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0) {
        why = gai_strerror(failed);
        return false;
    }
    // Takes the first result only, copied out before freeaddrinfo releases the list.
    std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
    address.length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

}  // namespace negauth::replay
